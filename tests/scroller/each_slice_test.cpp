// "Each Slice" end to end: the source plug-in, a host configuration in a fake Documents
// folder, a picture filling the pattern; the output is drawn inside the slices and
// nowhere else, and over the whole output once "Area" is back on "Full Output".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace kes {
namespace {

using tools::FfglHost;
using tools::Picture;

constexpr int kWidth = 320, kHeight = 180;

// Output pixels (x from the left, y from the top) of the two slices on the 1920 x 1080
// composition: the top-left quarter, and a triangle mask in the bottom-right quarter.
bool inTopLeft(double x, double y) { return x < 160 && y < 90; }
bool inTriangle(double x, double y) {  // corners (160, 90), (320, 180), (160, 180)
  return x >= 160 && y >= 90 && y - 90 >= (x - 160) * 90 / 160;
}
// Whether the pixel's square lies wholly outside both slices, edges widened by 1.5 px.
bool clearlyOutside(int x, int y) {
  for (double dx = -1.5; dx <= 2.5; dx += 1)
    for (double dy = -1.5; dy <= 2.5; dy += 1)
      if (inTopLeft(x + dx, y + dy) || inTriangle(x + dx, y + dy)) return false;
  return true;
}

uint8_t alphaAt(const Picture& p, int x, int y) { return p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4 + 3]; }

class EachSliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    test::FakeDocuments::write(
        docs.livePath(),
        test::file(test::screen("S", test::slice("quarter", test::rect(0, 0, 960, 540)) +
                                         test::polygon("mask", test::rect(960, 540, 1920, 1080),
                                                       {{960, 540}, {1920, 1080}, {960, 1080}}))),
        100);
    Picture white;
    white.width = white.height = 16;
    white.rgba.assign(16 * 16 * 4, 255);
    ASSERT_TRUE(tools::writePng(picturePath, white));

    std::string error;
    ASSERT_TRUE(host.load(KES_WORDLOOP, error)) << error;
    ASSERT_TRUE(host.instantiate(kWidth, kHeight, error)) << error;
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"Source", "Image"}, {"Image", picturePath}, {"Scale", "2"},
          {"Repeat", "40"}, {"Repeat Gap", "0"}, {"Gap", "0"}, {"Speed", "0"}, {"Area", "Each Slice"}})
      ASSERT_TRUE(host.setParam(name, value, error)) << name << ": " << error;
  }
  void TearDown() override {
    host.deinstantiate();
    host.unload();
    for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
  }

  // Frames until the picture and the slices have arrived from the worker.
  Picture drawUntil(bool (*done)(const Picture&)) {
    Picture frame;
    std::string error;
    for (int i = 0; i < 500; ++i) {
      EXPECT_TRUE(host.renderFrame(frame, error)) << error;
      if (done(frame)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return frame;
  }

  test::FakeDocuments docs;
  test::TempDir folder;
  std::string picturePath = folder.file("white.png");
  FfglHost host;
};

TEST_F(EachSliceTest, DrawsInsideEachSliceAndNowhereElse) {
  const auto bothDrawn = [](const Picture& p) {
    return alphaAt(p, 80, 45) > 0 && alphaAt(p, 200, 160) > 0;
  };
  Picture frame = drawUntil(bothDrawn);
  ASSERT_TRUE(bothDrawn(frame)) << "the slices never showed";

  int inside[2] = {0, 0}, strays = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (alphaAt(frame, x, y) == 0) continue;
      if (inTopLeft(x + 0.5, y + 0.5)) ++inside[0];
      if (inTriangle(x + 0.5, y + 0.5)) ++inside[1];
      if (clearlyOutside(x, y)) ++strays;
    }
  }
  EXPECT_EQ(strays, 0);
  EXPECT_GT(inside[0], 160 * 90 / 4);
  EXPECT_GT(inside[1], 160 * 90 / 8);

  std::string error;
  ASSERT_TRUE(host.setParam("Area", "Full Output", error)) << error;
  frame = drawUntil([](const Picture& p) { return alphaAt(p, 240, 45) > 0 || alphaAt(p, 40, 150) > 0; });
  strays = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) strays += alphaAt(frame, x, y) > 0 && clearlyOutside(x, y);
  EXPECT_GT(strays, 0) << "full output draws outside the slices too";
}

// Widest whole run of ink columns, and the height of the ink rows, inside the
// top-left slice of an output `height` pixels high (y from the top).
std::pair<int, int> letterSize(const Picture& p, int height) {
  const int w = kWidth / 2, h = height / 2;
  int widest = 0, first = -1, last = -100, top = h, bottom = -1;
  for (int x = 0; x < w; ++x) {
    bool ink = false;
    for (int y = 0; y < h; ++y)
      if (alphaAt(p, x, y) > 0) ink = true, top = std::min(top, y), bottom = std::max(bottom, y);
    if (!ink) continue;
    if (x - last > 6) {  // a new copy; the one before was whole unless it began at the edge
      if (first > 0) widest = std::max(widest, last - first + 1);
      first = x;
    }
    last = x;
  }
  return {widest, bottom - top + 1};
}

// Each slice is laid out in units of its own height: when only the output's height
// changes, the letters in a slice grow in both directions.
TEST_F(EachSliceTest, LettersFollowTheSliceWhenOnlyTheOutputHeightChanges) {
  std::string error;
  for (const auto& [name, value] :
       {std::pair<const char*, const char*>{"Source", "Text"}, {"Font", "DejaVu Sans"}, {"Text", "HI"},
        {"Scale", "0.3"}, {"Repeat", "1"}, {"Gap", "1"}, {"Speed", "0.5"}})
    ASSERT_TRUE(host.setParam(name, value, error)) << name << ": " << error;
  const auto lettersShown = [](const Picture& p) { return letterSize(p, p.height).first > 0; };
  const Picture before = drawUntil(lettersShown);
  const std::pair<int, int> small = letterSize(before, kHeight);
  ASSERT_GT(small.first, 10);

  ASSERT_TRUE(host.resize(kWidth, 240));
  Picture after;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(host.renderFrame(after, error)) << error;
  ASSERT_EQ(after.height, 240);
  const std::pair<int, int> large = letterSize(after, 240);
  EXPECT_NEAR(double(large.first) / small.first, 240.0 / kHeight, 0.08);
  EXPECT_NEAR(double(large.second) / small.second, 240.0 / kHeight, 0.12);
}

}  // namespace
}  // namespace kes
