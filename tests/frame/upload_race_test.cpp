// A deliberate data race in the streaming upload, for the thread-sanitizer tree only: a
// worker writes a picture's pixels and says so through a relaxed flag, which orders
// nothing, and the render thread hands the same pixels to GL. The driver reads them
// inside its own library, so this is the race that suppressions naming the driver would
// hide. The test is registered to pass only when the sanitizer run reports it (see
// CMakeLists.txt); a clean run of this program means such races go unseen.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/gl_texture.h"
#include "tests/support/gl_context.h"

namespace kes::test {
namespace {

TEST(PlantedUploadRace, WorkerWritesPixelsTheUploadReads) {
  KES_REQUIRE_GL();
  constexpr int kSize = 64;
  std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4, 0);
  std::atomic<bool> written{false};
  std::thread worker([&] {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4 == 3 ? 255 : 0x40);
    written.store(true, std::memory_order_relaxed);
  });
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();

  StreamTexture texture;
  texture.begin(kTexelRGBA8, kSize, kSize, pixels.data(), nullptr, nullptr);
  EXPECT_TRUE(texture.step(pixels.size()));
  // The upload did read what the worker wrote.
  EXPECT_EQ(texel(texture.shown.id, 5, 7), rgba(0x40, 0x40, 0x40, 255));
  texture.release();
  worker.join();
}

}  // namespace
}  // namespace kes::test
