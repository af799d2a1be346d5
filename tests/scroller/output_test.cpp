// What the two libraries leave in the host's framebuffer: a layer drawn into part of a
// framebuffer that already holds other layers, pictures the right way up (picture files,
// the host's video, letters filled with either), letters that stay visible without a
// picture, animated pictures that restart, and tiny long lines that keep to their own
// text. Every scene moves while it is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/image/picture_files.h"
#include "tests/scroller/wordloop_support.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;
using Params = std::vector<std::pair<std::string, std::string>>;

const char* pluginPath(bool effect) { return effect ? KES_WORDLOOP_FX : KES_WORDLOOP; }

// The picture's quadrants, as a classifier names them: '?' for anything in between.
enum Mark : char { kRed = 'R', kGreen = 'G', kBlue = 'B', kYellow = 'Y', kOther = '?', kNone = '0' };

Mark classify(const uint8_t* px) {
  const int r = px[0], g = px[1], b = px[2], a = px[3];
  if (a < 8) return kNone;
  if (a < 200) return kOther;
  if (r > 190 && g < 70 && b < 70) return kRed;
  if (g > 190 && r < 70 && b < 70) return kGreen;
  if (b > 190 && r < 70 && g < 70) return kBlue;
  if (r > 190 && g > 190 && b < 70) return kYellow;
  return kOther;
}

// Top left red, top right green, bottom left blue, bottom right yellow, with a soft ramp
// inside each quadrant so that no part of it is one flat colour.
Picture quadrants(int w, int h) {
  Picture p;
  p.width = w, p.height = h;
  p.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const bool right = x >= w / 2, bottom = y >= h / 2;
      const uint8_t hi = uint8_t(235 + (x + y) % 20), lo = uint8_t((x * 7 + y * 3) % 30);
      const bool red = right == bottom, green = right, blue = bottom && !right;
      q[0] = red ? hi : lo;
      q[1] = green ? hi : lo;
      q[2] = blue ? hi : lo;
      q[3] = 255;
    }
  return p;
}

// Neighbouring marks seen along columns (top to bottom) or rows (left to right): each
// pair of marks at most `reach` pixels apart with only in-between pixels between them.
struct Transitions {
  int counts[128][128] = {};
  int operator()(Mark from, Mark to) const { return counts[int(from)][int(to)]; }
};

void addTransitions(const uint8_t* rgba, int width, int height, bool alongColumns,
                    Transitions& t, int reach = 3) {
  const int lines = alongColumns ? width : height, length = alongColumns ? height : width;
  for (int line = 0; line < lines; ++line) {
    Mark last = kNone;
    int since = 1 << 20;
    for (int i = 0; i < length; ++i) {
      const int x = alongColumns ? line : i, y = alongColumns ? i : line;
      const Mark m = classify(&rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]);
      ++since;
      if (m == kOther) continue;
      if (m != kNone && last != kNone && m != last && since <= reach) ++t.counts[int(last)][int(m)];
      if (m == kNone) {
        last = kNone;
      } else {
        last = m;
        since = 0;
      }
    }
  }
}

int countMark(const Picture& p, Mark mark) {
  int n = 0;
  for (size_t i = 0; i < p.rgba.size(); i += 4) n += classify(&p.rgba[i]) == mark;
  return n;
}

bool isText(const uint8_t* px) { return px[3] > 0 && px[0] > 60 && px[1] < 8 && px[2] < 8; }
int countText(const Picture& p) {
  int n = 0;
  for (size_t i = 0; i < p.rgba.size(); i += 4) n += isText(&p.rgba[i]);
  return n;
}

// Frames (in real time, as a host runs) until `ready` holds for one.
bool renderUntil(FfglHost& host, Picture& out, const std::function<bool(const Picture&)>& ready,
                 std::string& error) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (!host.renderFrame(out, error)) return false;
    if (ready(out)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error = "the scene never became ready";
  return false;
}

bool setAll(FfglHost& host, const Params& params, std::string& error) {
  for (const auto& [name, value] : params)
    if (!host.setParam(name, value, error)) return false;
  return true;
}

class OutputTest : public testing::Test {
 protected:
  void SetUp() override { KES_REQUIRE_GL(); }
};

// ---------------------------------------------------------------------------------------
// A layer in part of the host's framebuffer

TEST_F(OutputTest, ALayerDrawsInItsViewportAndLeavesTheRestOfTheFramebuffer) {
  constexpr int kFbW = 200, kFbH = 120, kX = 50, kY = 30, kW = 120, kH = 60;
  // Other layers: opaque, and blue everywhere, which the red text never is.
  const Picture underlay = tools::testPattern(kFbW, kFbH);
  const int top = kFbH - kY - kH;  // the viewport's first row, counted from the top
  const auto inside = [&](int x, int y) { return x >= kX && x < kX + kW && y >= top && y < top + kH; };

  for (bool effect : {false, true}) {
    SCOPED_TRACE(effect ? "wordloop_fx" : "wordloop");
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(pluginPath(effect), error)) << error;
    host.placeLayer(kFbW, kFbH, kX, kY);
    host.setUnderlay(underlay);
    ASSERT_TRUE(host.instantiate(kW, kH, error)) << error;
    if (effect) {
      ASSERT_TRUE(host.setInput(quadrants(90, 40), 128, 64));
    }
    ASSERT_TRUE(setAll(host,
                       {{"Font", "DejaVu Sans"}, {"Text", "HIH"}, {"Text Color G", "0"},
                        {"Text Color B", "0"}, {"Speed", "2"}, {"Scale", "0.35"},
                        {"Text Scale", "1.3"}, {"Direction", "Down"}},
                       error))
        << error;
    if (effect) {
      ASSERT_TRUE(host.setParam("Background", "Black", error)) << error;
    }

    Picture frame;
    ASSERT_TRUE(renderUntil(host, frame, [](const Picture& p) { return countText(p) > 40; }, error))
        << error;
    for (int f = 0; f < 3; ++f) {
      if (f > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(host.renderFrame(frame, error)) << error;
      }
      ASSERT_EQ(frame.width, kFbW);
      ASSERT_EQ(frame.height, kFbH);
      int changedOutside = 0, leftInside = 0, cleared = 0, text = 0;
      for (int y = 0; y < kFbH; ++y)
        for (int x = 0; x < kFbW; ++x) {
          const size_t i = (size_t(y) * kFbW + size_t(x)) * 4;
          const uint8_t* px = &frame.rgba[i];
          if (!inside(x, y)) {
            changedOutside += !std::equal(px, px + 4, &underlay.rgba[i]);
            continue;
          }
          // Red letters over transparency (source) or black (effect): never green or blue.
          leftInside += px[1] > 2 || px[2] > 2;
          cleared += px[0] == 0 && px[3] == (effect ? 255 : 0);
          text += isText(px);
        }
      EXPECT_EQ(changedOutside, 0) << "frame " << f;
      EXPECT_EQ(leftInside, 0) << "frame " << f << ": the underlay shows inside the viewport";
      EXPECT_GT(cleared, kW * kH / 3) << "frame " << f;
      EXPECT_GT(text, 40) << "frame " << f;
    }
    for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
    host.deinstantiate();
    host.unload();
  }
}

// ---------------------------------------------------------------------------------------
// Pictures the right way up

struct PictureScene {
  const char* name;
  bool effect;
  bool video;  // the host's input is the picture ("Use Video" "As Image")
  Params params;
};

TEST_F(OutputTest, PicturesAndFilledLettersStayTheRightWayUp) {
  TempDir dir;
  const std::string file = dir.file("quadrants.png");
  ASSERT_TRUE(tools::writePng(file, quadrants(48, 30)));
  const Params image = {{"Source", "Image"}};
  const Params filled = {{"Blend", "Image In Text"}, {"Text", "HOH"}, {"Text Scale", "1.6"}};
  const auto with = [](Params a, const Params& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<PictureScene> scenes = {
      {"file picture, left", false, false, with(image, {{"Image Scale", "1.4"}, {"Direction", "Left"}})},
      {"file picture, down", false, false, with(image, {{"Image Scale", "0.7"}, {"Direction", "Down"}})},
      {"file picture, up", true, false, with(image, {{"Image Scale", "1.3"}, {"Direction", "Up"}})},
      {"file in letters, right", false, false, with(filled, {{"Direction", "Right"}})},
      {"file in letters, up", true, false, with(filled, {{"Direction", "Up"}, {"Scale", "0.3"}})},
      {"video picture, left", true, true, with(image, {{"Image Scale", "1.2"}, {"Direction", "Left"}})},
      {"video picture, down", true, true, with(image, {{"Image Scale", "0.8"}, {"Direction", "Down"}})},
      {"video in letters, down", true, true, with(filled, {{"Direction", "Down"}, {"Scale", "0.3"}})},
      {"video in letters, right", true, true, with(filled, {{"Direction", "Right"}})},
  };
  for (const PictureScene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(pluginPath(scene.effect), error)) << error;
    ASSERT_TRUE(host.instantiate(160, 90, error)) << error;
    // The video fills only part of its texture.
    if (scene.effect) {
      ASSERT_TRUE(host.setInput(quadrants(96, 60), 128, 128));
    }
    ASSERT_TRUE(setAll(host,
                       {{"Font", "DejaVu Sans"}, {"Speed", "1.5"}, {"Scale", "0.35"},
                        {"Text Color", "0.5"}, {"Text Color G", "0.5"}, {"Text Color B", "0.5"}},
                       error))
        << error;
    if (scene.effect) {
      ASSERT_TRUE(setAll(host, {{"Background", "Transparent"}}, error)) << error;
    }
    if (scene.video) {
      ASSERT_TRUE(host.setParam("Use Video", "As Image", error)) << error;
    } else {
      ASSERT_TRUE(host.setParam("Image", file, error)) << error;
    }
    ASSERT_TRUE(setAll(host, scene.params, error)) << error;

    Picture frame;
    ASSERT_TRUE(renderUntil(host, frame,
                            [](const Picture& p) {
                              return countMark(p, kRed) > 10 && countMark(p, kYellow) > 10;
                            },
                            error))
        << error;
    Transitions down, across;
    for (int f = 0; f < 3; ++f) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      ASSERT_TRUE(host.renderFrame(frame, error)) << error;
      addTransitions(frame.rgba.data(), frame.width, frame.height, true, down);
      addTransitions(frame.rgba.data(), frame.width, frame.height, false, across);
    }
    // Red above blue and green above yellow; red left of green and blue left of yellow.
    const int upright = down(kRed, kBlue) + down(kGreen, kYellow);
    const int flipped = down(kBlue, kRed) + down(kYellow, kGreen);
    const int forward = across(kRed, kGreen) + across(kBlue, kYellow);
    const int mirrored = across(kGreen, kRed) + across(kYellow, kBlue);
    EXPECT_GT(upright, 20);
    EXPECT_LE(flipped * 10, upright) << flipped << " upside-down edges";
    EXPECT_GT(forward, 20);
    EXPECT_LE(mirrored * 10, forward) << mirrored << " mirrored edges";
    for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
    host.deinstantiate();
    host.unload();
  }
}

// ---------------------------------------------------------------------------------------
// Letters without a picture

TEST_F(OutputTest, BlendsWithoutAPictureShowTheLettersOrNothing) {
  // Plain letters in the text colour are the reference each blend is measured against.
  const struct {
    const char* blend;
    bool letters;  // in the text colour, as many as plain text has; or nothing at all
  } blends[] = {{"Off", true}, {"Image In Text", true}, {"Text Over Image", true}, {"Cut Out", false}};
  for (bool effect : {false, true}) {
    SCOPED_TRACE(effect ? "wordloop_fx" : "wordloop");
    int plain = 0;
    for (const auto& b : blends) {
      SCOPED_TRACE(b.blend);
      FfglHost host;
      std::string error;
      ASSERT_TRUE(host.load(pluginPath(effect), error)) << error;
      ASSERT_TRUE(host.instantiate(160, 90, error)) << error;
      if (effect) {
        ASSERT_TRUE(host.setInput(quadrants(80, 45)));
        ASSERT_TRUE(host.setParam("Background", "Transparent", error)) << error;
      }
      ASSERT_TRUE(setAll(host,
                         {{"Font", "DejaVu Sans"}, {"Text", "Wordloop"}, {"Text Color G", "0"},
                          {"Text Color B", "0"}, {"Speed", "1"}, {"Text Scale", "1.4"},
                          {"Scale", "0.25"}, {"Direction", "Up"}, {"Blend", b.blend}},
                         error))
          << error;
      // Ready once the strip is in: the same letters show plainly in a second instance.
      Picture frame;
      if (b.letters) {
        ASSERT_TRUE(renderUntil(host, frame, [](const Picture& p) { return countText(p) > 100; }, error))
            << error;
      } else {
        for (int i = 0; i < 60; ++i) {
          ASSERT_TRUE(host.renderFrame(frame, error)) << error;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      for (int f = 0; f < 3; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(host.renderFrame(frame, error)) << error;
        int ink = 0, foreign = 0;
        for (size_t i = 0; i < frame.rgba.size(); i += 4) {
          ink += frame.rgba[i + 3] > 0;
          foreign += frame.rgba[i + 3] > 0 && (frame.rgba[i + 1] > 8 || frame.rgba[i + 2] > 8);
        }
        const int text = countText(frame);
        if (std::string(b.blend) == "Off") plain = std::max(plain, text);
        if (b.letters) {
          // Only the text colour, and as the scroll moves about as much as plain text shows.
          EXPECT_EQ(foreign, 0) << "frame " << f;
          EXPECT_GT(text, plain / 2) << "frame " << f;
        } else {
          EXPECT_EQ(ink, 0) << "frame " << f;
        }
      }
      for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
      host.deinstantiate();
      host.unload();
    }
  }
}

// ---------------------------------------------------------------------------------------
// In-process: an animated picture restarts; a long line folded into bands at its smallest

struct Census {
  int red = 0, green = 0, blue = 0;
};
Census census(const RenderTarget& target) {
  const std::vector<uint8_t> px = target.read();
  Census c;
  for (size_t i = 0; i < px.size(); i += 4) {
    const Mark m = classify(&px[i]);
    c.red += m == kRed, c.green += m == kGreen, c.blue += m == kBlue;
  }
  return c;
}

TEST_F(OutputTest, RestartGifShowsTheFirstFrameAgain) {
  TempDir dir;
  const std::string gif = dir.file("three.gif");
  // Half-second frames: red, green, blue.
  std::vector<GifFrame> frames;
  for (uint8_t i = 0; i < 3; ++i) frames.push_back(solidGifFrame(12, 8, i, 50));
  writeFile(gif, gifFile(12, 8, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, frames));

  Rig rig(Variant::Source, 96, 48);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  rig.choose("Source", "Image");
  rig.setText("Image", gif);
  rig.set("Scale", 0.6f);
  rig.set("Image Scale", 1.3f);
  rig.set("Speed", 1.5f);
  ASSERT_TRUE(rig.frameUntil([&] { return rig.plugin->image().texture() != 0; }));
  ASSERT_TRUE(rig.frame(0.0));
  const auto dominant = [&] {
    const Census c = census(rig.target);
    if (c.red > c.green && c.red > c.blue) return kRed;
    if (c.green > c.red && c.green > c.blue) return kGreen;
    return c.blue > 0 ? kBlue : kNone;
  };
  ASSERT_EQ(dominant(), kRed);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(rig.frame(0.1));  // 0.7 s: the second frame
  ASSERT_EQ(dominant(), kGreen);

  rig.set("Restart GIF", 1.0f);
  ASSERT_TRUE(rig.frame(0.05));
  EXPECT_EQ(dominant(), kRed) << "the first frame right after the restart";
  rig.set("Restart GIF", 0.0f);
  // Its timing starts over too: 0.4 s later the first frame still shows.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.frame(0.1));
  EXPECT_EQ(dominant(), kRed);
  ASSERT_TRUE(rig.frame(0.1));
  EXPECT_EQ(dominant(), kGreen);
}

float textLod(float stripPixelsPerOutputPixel) {
  return std::clamp(std::log2(std::max(stripPixelsPerOutputPixel, 1.0f)), 0.0f, 5.0f);
}

TEST_F(OutputTest, ATinyLongLineShowsNothingOfTheNeighbouringBands) {
  // Solid blocks, a run of spaces long enough to fill a whole band with nothing, blocks
  // again: a band of nothing between two bands of ink, drawn at the coarsest mip level.
  // An outline shows wherever any field value reaches, so it sees the faintest leak.
  constexpr int kBlocksBefore = 50, kSpaces = 200, kBlocksAfter = 60;
  std::string text;
  for (int i = 0; i < kBlocksBefore; ++i) text += "\xE2\x96\x88";
  text += std::string(kSpaces, ' ');
  for (int i = 0; i < kBlocksAfter; ++i) text += "\xE2\x96\x88";

  constexpr int kW = 480, kH = 200;
  for (float outline : {0.0f, 0.1f, 0.2f, 0.3f}) {
    SCOPED_TRACE(outline);
    Rig rig(Variant::Source, kW, kH);
    ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
    rig.setText("Text", text);
    rig.choose("Direction", "Single");
    rig.set("Scale", 0.02f);
    rig.set("Text Scale", 0.5f);
    rig.set("Outline", outline);
    rig.set("Outline Color G", 1.0f);
    ASSERT_TRUE(rig.waitForText());
    const fonts::Strip& strip = rig.plugin->text().current();
    ASSERT_GE(strip.rows, 3);
    ASSERT_EQ(strip.glyphX.size(), size_t(kBlocksBefore + kSpaces + kBlocksAfter) + 1);
    // The fixture: band 1 and the margins it carries hold spaces only.
    const float spacesFrom = strip.inset + strip.glyphX[kBlocksBefore];
    const float spacesTo = strip.inset + strip.glyphX[kBlocksBefore + kSpaces];
    ASSERT_LT(spacesFrom, float(strip.seg - strip.margin - 64));
    ASSERT_GT(spacesTo, float(2 * strip.seg + strip.margin + 64));

    const float lineHeight = strip.ascent - strip.descent;
    const float textPx = 0.5f * 0.02f * kH;  // "Text Scale" x "Scale" x output height
    const float spx = lineHeight / textPx;
    ASSERT_EQ(textLod(spx), 5.0f) << spx << " strip pixels per output pixel";
    const float inkMid = 0.5f * (strip.ink[0] + strip.ink[1]);

    // Output columns (from the left) that show canvas columns a ... b.
    const auto columns = [&](float a, float b) {
      return std::pair<int, int>{int(std::ceil(kW * 0.5f + (a - inkMid) / spx)),
                                 int(std::floor(kW * 0.5f + (b - inkMid) / spx))};
    };
    // Away from the blocks on either side by more than the coarsest level reaches.
    const auto [emptyFrom, emptyTo] = columns(spacesFrom + 128, spacesTo - 128);
    const auto [inkFrom, inkTo] = columns(strip.inset + strip.glyphX[4], spacesFrom - 128);
    ASSERT_LT(emptyFrom, emptyTo);
    ASSERT_LT(inkFrom, inkTo);

    // The line's position moves by fractions of a pixel across the frames.
    for (int step = 0; step < 8; ++step) {
      SCOPED_TRACE(step);
      rig.set("Position Y", 0.5f + float(step) * 0.125f / kH);
      ASSERT_TRUE(rig.frame());
      const std::vector<uint8_t> px = rig.target.read();
      int ghost = 0, ink = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = emptyFrom; x <= emptyTo; ++x) ghost += px[(size_t(y) * kW + size_t(x)) * 4 + 3] > 0;
        for (int x = inkFrom; x <= inkTo; ++x) ink += px[(size_t(y) * kW + size_t(x)) * 4 + 3] > 0;
      }
      EXPECT_GT(ink, (inkTo - inkFrom) / 2) << "the blocks themselves show";
      EXPECT_EQ(ghost, 0) << "pixels with ink over columns " << emptyFrom << " ... " << emptyTo;
    }
  }
}

}  // namespace
}  // namespace kes::test
