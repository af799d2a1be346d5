// Shared main for every test executable: GoogleTest plus one closing summary line
// that the test runner checks, so a crash that still exits 0 never counts as a pass.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  const auto& unit = *::testing::UnitTest::GetInstance();
  std::printf("%d passed, %d failed\n", unit.successful_test_count(), unit.failed_test_count());
  std::fflush(stdout);
  return rc;
}
