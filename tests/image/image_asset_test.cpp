// The image asset on the headless GL context, with load jobs run by the test when it says
// so (a queue instead of the worker), so every hand-over order can be forced.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "frame/log.h"
#include "image/image_asset.h"
#include "tests/image/picture_files.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"

namespace kes {
namespace {

using test::Bytes;
using test::Rgba;

std::vector<std::string> logLines;
void captureLog(const char* line) { logLines.emplace_back(line); }

struct JobQueue {
  std::deque<Worker::Job> jobs;
  int posted = 0;
  ImageAsset::Poster poster() {
    return [this](Worker::Job job) {
      ++posted;
      jobs.push_back(std::move(job));
    };
  }
  void runNext() {
    ASSERT_FALSE(jobs.empty());
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
  void runAll() {
    while (!jobs.empty()) runNext();
  }
};

Bytes solidPng(int w, int h, Rgba c) {
  return test::pngRgba8(w, h, test::makePixels(w, h, [c](int, int) { return c; }));
}

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};
const uint32_t kRedTexel = test::rgba(255, 0, 0, 255), kGreenTexel = test::rgba(0, 255, 0, 255),
               kBlueTexel = test::rgba(0, 0, 255, 255), kWhiteTexel = test::rgba(255, 255, 255, 255);

class ImageAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    logLines.clear();
    setLogCallback(captureLog);
    test::writeFile(dir.file("red.png"), solidPng(4, 2, kRed));
    test::writeFile(dir.file("green.png"), solidPng(2, 4, kGreen));
    // Four 100 ms frames: red, green, blue, white.
    std::vector<test::GifFrame> frames;
    for (uint8_t i = 0; i < 4; ++i) frames.push_back(test::solidGifFrame(3, 3, i, 10));
    test::writeFile(dir.file("anim.gif"), test::gifFile(3, 3, {kRed, kGreen, kBlue, kWhite}, frames));
  }
  void TearDown() override {
    asset.releaseGL();
    setLogCallback(nullptr);
  }

  // One frame of the plug-in: request, then poll.
  void frame(const std::string& path, double seconds = 1.0 / 60, bool restart = false) {
    asset.request(path, kImageMaxSide);
    asset.poll(seconds, restart);
  }
  // Loads a picture and shows it.
  void show(const std::string& path) {
    frame(path);
    jobs.runAll();
    for (int i = 0; i < 10 && !uploadDone(path); ++i) frame(path);
  }
  bool uploadDone(const std::string&) const { return asset.texture() != 0; }
  uint32_t shownTexel() const { return test::texel(asset.texture(), 0, 0); }

  test::TempDir dir;
  JobQueue jobs;
  ImageAsset asset{jobs.poster()};
};

TEST_F(ImageAssetTest, TheSamePathEveryFramePostsOneJob) {
  for (int i = 0; i < 10; ++i) frame(i % 2 ? dir.file("red.png") : "  " + dir.file("red.png") + "\t");
  EXPECT_EQ(jobs.posted, 1);
  jobs.runAll();
  frame(dir.file("red.png"));
  EXPECT_NE(asset.texture(), 0u);
  EXPECT_EQ(shownTexel(), kRedTexel);
  EXPECT_FLOAT_EQ(asset.aspect(), 2.0f);
  EXPECT_EQ(asset.textureHeight(), 2);
  frame(dir.file("green.png"));
  EXPECT_EQ(jobs.posted, 2);
}

TEST_F(ImageAssetTest, SwitchingQuicklyNeverShowsTheFirstPicture) {
  // A's result is taken after B was asked for: dropped without a word.
  frame(dir.file("red.png"));
  frame(dir.file("green.png"));
  jobs.runNext();
  frame(dir.file("green.png"));
  EXPECT_EQ(asset.texture(), 0u);
  jobs.runNext();
  frame(dir.file("green.png"));
  EXPECT_EQ(shownTexel(), kGreenTexel);

  // Both finish before a frame looks: B's result replaces A's in the hand-over.
  test::writeFile(dir.file("blue.gif"),
                  test::gifFile(3, 3, {kBlue, kWhite}, {test::solidGifFrame(3, 3, 0, 10)}));
  frame(dir.file("red.png"));
  frame(dir.file("blue.gif"));
  jobs.runAll();
  frame(dir.file("blue.gif"), 0.0);
  EXPECT_EQ(shownTexel(), kBlueTexel);
  EXPECT_FLOAT_EQ(asset.aspect(), 1.0f);
  EXPECT_TRUE(logLines.empty());
}

TEST_F(ImageAssetTest, AMissingFileIsLoggedOnceAndTheOldPictureStays) {
  show(dir.file("red.png"));
  const GLuint shown = asset.texture();
  const std::string missing = dir.file("nowhere.png");
  for (int i = 0; i < 5; ++i) {
    frame(missing);
    jobs.runAll();
  }
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0], "Plex9pro: cannot load image '" + missing + "': cannot read file");
  EXPECT_EQ(asset.texture(), shown);
  EXPECT_EQ(shownTexel(), kRedTexel);
  EXPECT_EQ(jobs.posted, 2) << "nothing is retried until the path changes";
}

TEST_F(ImageAssetTest, ABigPictureAppearsAtTheEndOfTheEighthPoll) {
  show(dir.file("red.png"));
  const GLuint old = asset.texture();
  test::writeFile(dir.file("big.png"), solidPng(2048, 2048, kBlue));
  frame(dir.file("big.png"));
  jobs.runAll();
  // 16 MiB and its smaller levels (about 5.3 MiB more) at 3 MiB per poll: seven full
  // polls, then the rest.
  for (int poll = 1; poll <= 7; ++poll) {
    frame(dir.file("big.png"));
    EXPECT_EQ(asset.stream().lastStepBytes, ImageAsset::kUploadBytesPerFrame) << "poll " << poll;
    EXPECT_EQ(asset.texture(), old) << "poll " << poll;
    EXPECT_EQ(shownTexel(), kRedTexel) << "poll " << poll;
  }
  frame(dir.file("big.png"));
  EXPECT_NE(asset.texture(), 0u);
  EXPECT_EQ(asset.textureHeight(), 2048);
  EXPECT_EQ(shownTexel(), kBlueTexel);
  EXPECT_EQ(test::texel(asset.texture(), 2047, 2047), kBlueTexel);
}

// Texture objects alive in the context (names are small numbers in practice).
int liveTextures() {
  int alive = 0;
  for (GLuint name = 1; name < 4096; ++name) alive += glIsTexture(name) ? 1 : 0;
  return alive;
}

TEST_F(ImageAssetTest, ReplacingAPictureWhileItStreamsKeepsTheOldOneAndLeaksNothing) {
  const int before = liveTextures();
  show(dir.file("red.png"));
  const GLuint old = asset.texture();
  test::writeFile(dir.file("big.png"), solidPng(2048, 2048, kBlue));
  frame(dir.file("big.png"));
  jobs.runAll();
  frame(dir.file("big.png"));
  frame(dir.file("big.png"));  // two of eight slices uploaded
  EXPECT_EQ(liveTextures() - before, 2) << "the shown picture and the one streaming";
  // The user picks another picture halfway through.
  frame(dir.file("green.png"));
  EXPECT_EQ(asset.texture(), old);
  EXPECT_EQ(shownTexel(), kRedTexel);
  jobs.runAll();
  for (int i = 0; i < 3; ++i) frame(dir.file("green.png"));
  EXPECT_EQ(shownTexel(), kGreenTexel);
  EXPECT_EQ(asset.textureHeight(), 4);
  EXPECT_EQ(liveTextures() - before, 2) << "the shown picture and the one before, kept for reuse";
  asset.releaseGL();
  EXPECT_EQ(liveTextures() - before, 0);
}

TEST_F(ImageAssetTest, AnimationFramesFollowTheirDelays) {
  show(dir.file("anim.gif"));
  ASSERT_EQ(shownTexel(), kRedTexel);
  // Steps of 20 ms: a new frame every 100 ms, in order.
  const uint32_t order[] = {kRedTexel, kGreenTexel, kBlueTexel, kWhiteTexel};
  std::vector<int> changes;
  uint32_t last = shownTexel();
  for (int step = 1; step <= 40; ++step) {
    frame(dir.file("anim.gif"), 0.02);
    const uint32_t now = shownTexel();
    if (now != last) {
      changes.push_back(step);
      EXPECT_EQ(now, order[changes.size() % 4]) << "step " << step;
    }
    last = now;
  }
  ASSERT_GE(changes.size(), 7u);
  ASSERT_LE(changes.size(), 8u);
  for (size_t i = 1; i < changes.size(); ++i)
    EXPECT_NEAR(changes[i] - changes[i - 1], 5, 1) << "change " << i;

  // A hitch arrives capped at 0.1 s: exactly one frame on.
  frame(dir.file("anim.gif"), 0.0, true);
  ASSERT_EQ(shownTexel(), kRedTexel) << "restart shows frame 0 at once";
  frame(dir.file("anim.gif"), 0.1);
  EXPECT_EQ(shownTexel(), kGreenTexel);
  frame(dir.file("anim.gif"), 0.05);
  EXPECT_EQ(shownTexel(), kGreenTexel);
  frame(dir.file("anim.gif"), 0.0, true);
  EXPECT_EQ(shownTexel(), kRedTexel);
  frame(dir.file("anim.gif"), 0.099);
  EXPECT_EQ(shownTexel(), kRedTexel) << "restart also restarts the timing";
}

TEST_F(ImageAssetTest, AnEmptyPathRemovesThePictureAtOnceAndTheSamePathReloads) {
  show(dir.file("red.png"));
  asset.request("   ", kImageMaxSide);
  EXPECT_EQ(asset.texture(), 0u);
  EXPECT_FLOAT_EQ(asset.aspect(), 1.0f);
  test::writeFile(dir.file("red.png"), solidPng(4, 2, kGreen));  // changed on disk meanwhile
  show(dir.file("red.png"));
  EXPECT_EQ(jobs.posted, 2);
  EXPECT_EQ(shownTexel(), kGreenTexel);
}

TEST_F(ImageAssetTest, ReleasingGLForgetsThePath) {
  show(dir.file("red.png"));
  asset.releaseGL();
  EXPECT_EQ(asset.texture(), 0u);
  show(dir.file("red.png"));
  EXPECT_EQ(jobs.posted, 2) << "the same path is loaded again after GL was lost";
  EXPECT_EQ(shownTexel(), kRedTexel);

  // A job still running when GL goes away: its result is used if the path matches again.
  frame(dir.file("green.png"));
  asset.releaseGL();
  jobs.runAll();
  frame(dir.file("green.png"));
  EXPECT_EQ(shownTexel(), kGreenTexel);
  EXPECT_EQ(jobs.posted, 4);
}

}  // namespace
}  // namespace kes
