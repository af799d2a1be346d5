// The load job and the render thread meet only in ImageAsset::Shared; run under TSan.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "image/image_asset.h"
#include "runtime/worker.h"
#include "tests/image/picture_files.h"
#include "tests/support/temp_dir.h"

namespace kes {
namespace {

// Everything posted before this returns has run.
void drainWorker() {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  Worker::instance().post([done] { done->set_value(); });
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(ImageHandover, TheNewestResultIsTheOneLeftWhileTheRenderThreadTakes) {
  test::TempDir dir;
  const auto pixels = test::makePixels(8, 8, [](int x, int) { return test::Rgba{uint8_t(x), 0, 0, 255}; });
  test::writeFile(dir.file("pic.png"), test::pngRgba8(8, 8, pixels));

  auto shared = std::make_shared<ImageAsset::Shared>();
  int taken = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string path = i % 2 ? dir.file("pic.png") : dir.file("missing-" + std::to_string(i));
    Worker::instance().post(ImageAsset::loadJob(shared, path, 2048));
    if (auto image = shared->take()) {
      ++taken;
      EXPECT_FALSE(image->path.empty());
      if (image->ok) {
        EXPECT_EQ(image->frames.front().size(), 8u * 8 * 4);
      }
    }
  }
  const std::string last = dir.file("pic.png");
  Worker::instance().post(ImageAsset::loadJob(shared, last, 2048));
  drainWorker();
  const auto newest = shared->take();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->path, last);
  EXPECT_TRUE(newest->ok) << newest->error;
  EXPECT_EQ(shared->take(), nullptr) << "a result is taken once";
}

TEST(ImageHandover, AJobOutlivesItsAsset) {
  test::TempDir dir;
  // Hold the worker so the load jobs are still queued when their owners go away.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  Worker::instance().post([opened] { opened.wait(); });

  auto shared = std::make_shared<ImageAsset::Shared>();
  std::weak_ptr<ImageAsset::Shared> alive = shared;
  Worker::instance().post(ImageAsset::loadJob(shared, dir.file("gone.png"), 2048));
  {
    ImageAsset asset;
    asset.request(dir.file("gone.png"), 2048);
  }  // destroyed with its job queued: no GL was created, none is touched
  shared.reset();
  EXPECT_FALSE(alive.expired()) << "the queued job keeps the hand-over state";
  gate.set_value();
  drainWorker();
  EXPECT_TRUE(alive.expired()) << "the finished job let it go";
}

}  // namespace
}  // namespace kes
