/*
 * Checks that kes::log formats printf-style, hands each finished line to the callback from
 * setLogCallback, drops lines while none is set, and cuts a long line to 1023 characters.
 */
#include "frame/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> received;
void capture(const char* message) { received.emplace_back(message); }

TEST(Log, FormatsCutsAndDropsWithoutCallback) {
  received.clear();
  kes::setLogCallback(nullptr);
  kes::log("Plex9pro: %d font families (%d files) in %.0f ms", 1, 2, 3.0);
  EXPECT_TRUE(received.empty()) << "nothing is buffered for later";

  kes::setLogCallback(capture);
  kes::log("Plex9pro: %d font families (%d files) in %.0f ms", 12, 40, 12.6);
  kes::log("Plex9pro: cannot load image '%s': %s", std::string(3000, 'x').c_str(), "cannot read file");
  kes::setLogCallback(nullptr);

  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "Plex9pro: 12 font families (40 files) in 13 ms");
  // The 3000-character argument pushes the message past the limit, so only its first 1023
  // characters arrive.
  EXPECT_EQ(received[1].size(), 1023u);
  EXPECT_EQ(received[1].rfind("Plex9pro: cannot load image 'xxx", 0), 0u);
}

}  // namespace
