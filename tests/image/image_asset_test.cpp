// The image asset on the headless GL context, with load jobs run by the test when it says
// so (a queue instead of the worker), so every hand-over order can be forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// Every glGenerateMipmap while a test runs: levels are made on the worker, never by GL on
// the render thread.
int generateMipmapCalls = 0;
PFNGLGENERATEMIPMAPPROC realGenerateMipmap;
void GLAPIENTRY countGenerateMipmap(GLenum target) {
  ++generateMipmapCalls;
  realGenerateMipmap(target);
}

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
    generateMipmapCalls = 0;
    realGenerateMipmap = glGenerateMipmap;
    glGenerateMipmap = countGenerateMipmap;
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
    if (realGenerateMipmap) glGenerateMipmap = realGenerateMipmap;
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
  frame(dir.file("big.png"));
  EXPECT_EQ(asset.stream().lastStepBytes, 0u) << "a shown picture moves nothing more";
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

// Three 32 x 32 frames of 100 ms, each its own uneven pattern over 64 colours, and what
// they decode to.
struct UnevenGif {
  Bytes file;
  std::vector<Bytes> frames;  // RGBA, rows top first
};

UnevenGif unevenGif() {
  const int side = 32;
  std::vector<Rgba> palette;
  for (int i = 0; i < 64; ++i)
    palette.push_back({uint8_t(i * 4), uint8_t(255 - i * 3), uint8_t((i * 37) & 255), 255});
  UnevenGif gif;
  std::vector<test::GifFrame> frames;
  for (int f = 0; f < 3; ++f) {
    test::GifFrame g;
    g.width = g.height = side;
    g.delayCs = 10;
    Bytes rgba;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const uint8_t index = uint8_t(((x * (f + 1) + y * y / 3) ^ (x * y * (f + 2) >> 3)) & 63);
        g.indices.push_back(index);
        const Rgba& c = palette[index];
        rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
      }
    frames.push_back(std::move(g));
    gif.frames.push_back(std::move(rgba));
  }
  gif.file = test::gifFile(side, side, palette, frames);
  return gif;
}

Bytes readLevel(GLuint texture, int level, int side) {
  Bytes back(size_t(side) * size_t(side) * 4);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return back;
}

// An independent reference: each texel of level `level` is the plain average of the
// square of level-0 texels it covers (the sides are powers of two).
Bytes boxFiltered(const Bytes& rgba, int side, int level) {
  const int block = 1 << level, out = side / block;
  Bytes result;
  for (int y = 0; y < out; ++y)
    for (int x = 0; x < out; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < block; ++j)
          for (int i = 0; i < block; ++i)
            sum += rgba[(size_t(y * block + j) * size_t(side) + size_t(x * block + i)) * 4 + size_t(c)];
        result.push_back(uint8_t((sum + block * block / 2) / (block * block)));
      }
  return result;
}

// Which frame the texture's level 0 holds whole; -1 for none (a mix of two, or nothing).
int wholeFrame(GLuint texture, const UnevenGif& gif) {
  const Bytes level0 = readLevel(texture, 0, 32);
  for (size_t f = 0; f < gif.frames.size(); ++f)
    if (level0 == gif.frames[f]) return int(f);
  return -1;
}

TEST_F(ImageAssetTest, AnimationFramesShowInOrderWithTheirOwnMipLevels) {
  const UnevenGif gif = unevenGif();
  test::writeFile(dir.file("uneven.gif"), gif.file);
  show(dir.file("uneven.gif"));
  std::vector<int> seen = {wholeFrame(asset.texture(), gif)};
  ASSERT_EQ(seen.front(), 0);
  for (int step = 1; step <= 40; ++step) {
    frame(dir.file("uneven.gif"), 0.02);
    const int now = wholeFrame(asset.texture(), gif);
    ASSERT_GE(now, 0) << "step " << step;
    if (now == seen.back()) continue;
    EXPECT_EQ(now, (seen.back() + 1) % 3) << "step " << step;
    seen.push_back(now);
    // A minified level is that frame's, not the first frame's or a blend of two: within
    // the rounding of level after level, and far from every other frame's.
    for (const int level : {1, 2}) {
      const Bytes got = readLevel(asset.texture(), level, 32 >> level);
      for (int f = 0; f < 3; ++f) {
        const Bytes want = boxFiltered(gif.frames[size_t(f)], 32, level);
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(want[i] - got[i]));
        if (f == now)
          EXPECT_LE(worst, 3) << "frame " << now << " level " << level;
        else
          EXPECT_GT(worst, 30) << "frame " << now << " level " << level << " against frame " << f;
      }
    }
  }
  EXPECT_GE(seen.size(), 8u);
  EXPECT_EQ(generateMipmapCalls, 0);
}

// A frame that needs several polls to stream is made ahead, so it still shows when due;
// one slower to stream than its delay still shows, late, rather than never. Every poll
// shows one whole frame.
TEST_F(ImageAssetTest, StreamedAnimationFramesShowWholeAndWhenDue) {
  const UnevenGif gif = unevenGif();
  test::writeFile(dir.file("uneven.gif"), gif.file);
  const struct {
    size_t budget;  // bytes per poll; a frame with its levels is 5,460
    bool onTime;
  } cases[] = {{1400, true}, {128, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    asset.releaseGL();
    asset.setUploadBudget(c.budget);
    show(dir.file("uneven.gif"));
    for (int i = 0; i < 100 && asset.texture() == 0; ++i) frame(dir.file("uneven.gif"));
    ASSERT_EQ(wholeFrame(asset.texture(), gif), 0);
    std::vector<int> changes;
    int last = 0;
    for (int step = 1; step <= 150; ++step) {
      frame(dir.file("uneven.gif"), 0.02);
      const int now = wholeFrame(asset.texture(), gif);
      ASSERT_GE(now, 0) << "step " << step;
      if (now != last) changes.push_back(step);
      last = now;
    }
    if (c.onTime) {
      ASSERT_GE(changes.size(), 20u);
      for (size_t i = 0; i < 20; ++i) EXPECT_NEAR(changes[i], 5 * int(i + 1), 1) << "change " << i;
    } else {
      EXPECT_GE(changes.size(), 2u) << "frames slower than their delay still show";
    }
  }
  asset.setUploadBudget(ImageAsset::kUploadBytesPerFrame);
  EXPECT_EQ(generateMipmapCalls, 0);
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
