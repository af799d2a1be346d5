// The Wordloop render hook frame by frame: the strip it asks for, the uniforms it sets,
// the animation state across frames, and the direction the pixels move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/scroller/wordloop_support.h"
#include "text/catalogue.h"

namespace kes::test {
namespace {

class WordloopTest : public testing::Test {
 protected:
  void SetUp() override { KES_REQUIRE_GL(); }
};

TEST_F(WordloopTest, DefaultsAtFullHd) {
  // The viewport is the host's output; the small target only limits what is rasterised.
  Rig rig(Variant::Source, 1920, 1080);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  ASSERT_TRUE(rig.frame());
  const fonts::StripRequest& r = rig.plugin->stripRequest();
  EXPECT_EQ(r.text, "Kestrune");
  EXPECT_EQ(r.size, 192.0f);
  EXPECT_FLOAT_EQ(r.padRatio, 0.22f);
  EXPECT_EQ(r.style, 1);
  EXPECT_FALSE(r.stacked);
  const fonts::Catalogue& catalogue = fonts::families();
  ASSERT_FALSE(catalogue.empty());
  EXPECT_EQ(r.family, catalogue[size_t(rig.plugin->optionIndex(rig.index("Font")))].name);

  ASSERT_TRUE(rig.waitForText());
  const Motion before = rig.plugin->motion();
  ASSERT_TRUE(rig.frame(0.05));
  const Layout& L = rig.plugin->lastLayout();
  EXPECT_NEAR(L.speed, 1920 * 0.25 / 216.0, 1e-5);
  // One period is the text's ink width in line heights and the gap of 0.3.
  const fonts::Strip& strip = rig.plugin->text().current();
  const double period = (strip.ink[1] - strip.ink[0]) / (strip.ascent - strip.descent) + 0.3;
  EXPECT_NEAR(rig.plugin->motion().scrollOffset,
              std::fmod(before.scrollOffset + 1920 * 0.25 / 216.0 * 0.05, period), 1e-5);
  const Uniforms& u = rig.plugin->lastUniforms();
  EXPECT_FLOAT_EQ(u.line[3], 0.2f);
  EXPECT_NEAR(u.line[0], period, 1e-5);
  EXPECT_EQ(u.itemT[3], 1.0f);
  EXPECT_FLOAT_EQ(u.look[1], strip.ascent - strip.descent);
  EXPECT_EQ(u.ink, (std::array<float, 4>{strip.ink[0], strip.ink[2], strip.ink[1], strip.ink[3]}));
}

std::vector<GLuint> linkedPrograms;
PFNGLLINKPROGRAMPROC realLinkProgram;
void GLAPIENTRY recordLinkProgram(GLuint program) {
  linkedPrograms.push_back(program);
  realLinkProgram(program);
}

// Frames of the item path and of the full-screen program, each over a cleared target.
std::vector<std::vector<uint8_t>> bothPaths(Rig& rig) {
  std::vector<std::vector<uint8_t>> frames;
  for (const bool fullScreen : {false, true}) {
    rig.plugin->useFullScreenProgram(fullScreen);
    rig.target.bind();
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(rig.frame(0.0));
    frames.push_back(rig.target.read());
  }
  return frames;
}

TEST_F(WordloopTest, InstancesInOneContextShareProgramsAndTheLastDeletesThem) {
  linkedPrograms.clear();
  realLinkProgram = glLinkProgram;
  glLinkProgram = recordLinkProgram;
  auto first = std::make_unique<Rig>(Variant::Source, 96, 48);
  ASSERT_EQ(first->initResult, ffgl::FF_SUCCESS);
  // Creation links the output pass and the full-screen program; the item programs follow
  // frame by frame.
  EXPECT_EQ(linkedPrograms.size(), 2u);
  EXPECT_EQ(first->plugin->itemProgramsBuilt(), 0);
  ASSERT_TRUE(first->waitForText());
  ASSERT_TRUE(first->frameUntil([&] { return first->plugin->itemProgramsBuilt() == kItemProgramCount; }));
  const size_t firstLinks = linkedPrograms.size();
  EXPECT_EQ(firstLinks, size_t(kItemProgramCount) + 2);
  auto second = std::make_unique<Rig>(Variant::Source, 96, 48);
  ASSERT_EQ(second->initResult, ffgl::FF_SUCCESS);
  second->set("Rotation", 10.0f);
  ASSERT_TRUE(second->waitForText());
  ASSERT_TRUE(second->frameUntil([&] { return second->plugin->itemProgramsBuilt() == kItemProgramCount; }));
  glLinkProgram = realLinkProgram;
  EXPECT_EQ(linkedPrograms.size(), firstLinks) << "the second instance linked programs";

  const std::vector<std::vector<uint8_t>> before = bothPaths(*second);
  for (const std::vector<uint8_t>& frame : before) {
    // Text shows: the frame is neither the clear colour nor one colour throughout.
    bool varied = false;
    for (size_t i = 4; i < frame.size() && !varied; i += 4)
      varied = !std::equal(frame.begin(), frame.begin() + 4, frame.begin() + long(i));
    EXPECT_TRUE(varied);
  }
  first.reset();
  EXPECT_EQ(bothPaths(*second), before) << "the instance left behind draws the same frames";

  for (GLuint id : linkedPrograms) EXPECT_TRUE(glIsProgram(id)) << id;
  second.reset();
  for (GLuint id : linkedPrograms) EXPECT_FALSE(glIsProgram(id)) << id;
}

// A new text reaches the GPU a little per frame: until it is whole every frame shows the
// old line exactly, then the new one; never half a strip, a mix of layouts or nothing.
TEST_F(WordloopTest, ATextChangeShowsTheOldLineUntilTheNewOneIsWhole) {
  Rig rig(Variant::Source, 160, 90);
  rig.set("Scale", 0.37f);
  rig.set("Rotation", 10.0f);
  const size_t budget = 2048;
  rig.plugin->setUploadBudget(budget);
  ASSERT_TRUE(rig.waitForText());
  ASSERT_TRUE(rig.frame(0.0));
  const std::vector<uint8_t> before = rig.target.read();

  rig.setText("Text", "Wordloop 19");
  std::vector<std::vector<uint8_t>> frames;
  int uploading = 0;
  const GLuint oldTexture = rig.plugin->text().textureId();
  for (int i = 0; i < 20000 && frames.size() < 5000; ++i) {
    ASSERT_TRUE(rig.frame(0.0));
    frames.push_back(rig.target.read());
    const StreamTexture& stream = rig.plugin->text().stream();
    if (stream.uploading) {
      ++uploading;
      EXPECT_LE(stream.lastStepBytes, budget);
      EXPECT_EQ(rig.plugin->text().textureId(), oldTexture);
    }
    if (rig.plugin->text().textureId() != oldTexture && !rig.plugin->text().busy()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(rig.plugin->text().textureId(), oldTexture);
  ASSERT_TRUE(rig.frame(0.0));
  const std::vector<uint8_t> after = rig.target.read();
  ASSERT_NE(before, after);
  EXPECT_GE(uploading, 3) << "the strip came in one piece";
  bool arrived = false;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f] == after) arrived = true;
    EXPECT_TRUE(frames[f] == (arrived ? after : before)) << "frame " << f;
  }
  EXPECT_TRUE(arrived);
}

// A recording tool starts once the instance says it has settled: that is so from the
// frame that draws the strip and the picture asked for, streamed in small pieces, and
// never earlier; a new picture or text unsettles it until that is drawn.
TEST_F(WordloopTest, SettledFromTheFrameThatDrawsTheStripAndThePicture) {
  Rig rig(Variant::Source, 160, 90);
  rig.choose("Blend", "Alternate");
  rig.plugin->setUploadBudget(4096);
  int settledAt = -1;
  for (int i = 0; i < 20000 && settledAt < 0; ++i) {
    ASSERT_TRUE(rig.frame(0.0));
    if (rig.plugin->Settled()) settledAt = i;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(settledAt, 1) << "settled before the strip could arrive";
  EXPECT_NE(rig.plugin->text().textureId(), 0u);
  EXPECT_FALSE(rig.plugin->text().stream().uploading);

  rig.setText("Image", std::string(KES_SOURCE_DIR) + "/tests/fixtures/scroller/source_text.png");
  ASSERT_TRUE(rig.frame(0.0));
  EXPECT_FALSE(rig.plugin->Settled()) << "settled before the picture could arrive";
  ASSERT_TRUE(rig.frameUntil([&] { return rig.plugin->Settled(); }));
  EXPECT_NE(rig.plugin->image().texture(), 0u);
  EXPECT_FALSE(rig.plugin->image().stream().uploading);
  const std::vector<uint8_t> shown = rig.target.read();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rig.frame(0.0));
    EXPECT_TRUE(rig.plugin->Settled());
    EXPECT_TRUE(rig.target.read() == shown) << "frame " << i << " after settling differs";
  }

  rig.setText("Text", "Settled again");
  ASSERT_TRUE(rig.frame(0.0));
  EXPECT_FALSE(rig.plugin->Settled()) << "settled before the new strip could arrive";
  ASSERT_TRUE(rig.frameUntil([&] { return rig.plugin->Settled(); }));
  EXPECT_FALSE(rig.target.read() == shown);
}

TEST_F(WordloopTest, StripSizeFollowsTheOnScreenHeight) {
  // Output 1024 high at "Scale" 0.125: one unit is 128 pixels, exact in binary.
  Rig rig(Variant::Source, 64, 1024);
  rig.set("Scale", 0.125f);
  const struct {
    float textScale;
    bool stacked;
    std::string text;
    float size;
  } cases[] = {
      {110.0f / 128, false, "abc", 96},
      {111.0f / 128, false, "abc", 128},
      {170.0f / 128, false, "abc", 128},
      {171.0f / 128, false, "abc", 192},
      {260.0f / 128, false, "abc", 192},
      {261.0f / 128, false, "abc", 256},
      {0.5f, true, std::string(40, 'x'), float(4096.0 / 50.6)},
      {0.5f, true, std::string(200, 'x'), 24},
      // Code points, not bytes: 40 two-byte letters still count 40.
      {0.5f, true, [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }(),
       float(4096.0 / 50.6)},
  };
  for (const auto& c : cases) {
    rig.set("Text Scale", c.textScale);
    rig.set("Stack Letters", c.stacked ? 1.0f : 0.0f);
    rig.setText("Text", c.text);
    ASSERT_TRUE(rig.frame());
    EXPECT_FLOAT_EQ(rig.plugin->stripRequest().size, c.size)
        << c.textScale * 128 << " px, stacked " << c.stacked << ", " << c.text.size() << " bytes";
  }
}

// Text taller on screen than the font's line at the largest strip size asks for a
// magnified strip, and gets the multi-channel one; at that height and below, the strip of
// today.
TEST_F(WordloopTest, TextTallerThanTheLargestStripIsMagnified) {
  Rig rig(Variant::Source, 64, 1024);
  rig.set("Scale", 0.125f);
  rig.set("Text Scale", 4.0f);  // 512 px
  ASSERT_TRUE(rig.frame());
  EXPECT_TRUE(rig.plugin->stripRequest().magnified) << "before any strip, above 1.5 em of 256 px";
  ASSERT_TRUE(rig.waitForText());
  const fonts::Strip& strip = rig.plugin->text().current();
  EXPECT_TRUE(strip.multiChannel);
  const double lineEm = (strip.ascent - strip.descent) / strip.size;
  for (double px : {256.0 * lineEm - 0.5, 256.0 * lineEm + 0.5}) {
    rig.set("Text Scale", float(px / 128.0));
    ASSERT_TRUE(rig.frame());
    EXPECT_EQ(rig.plugin->stripRequest().magnified, px > 256.0 * lineEm) << px << " px";
  }
  ASSERT_TRUE(rig.waitForText());
  EXPECT_TRUE(rig.plugin->text().current().multiChannel);
}

TEST_F(WordloopTest, WideOutlinesAskForAWiderField) {
  Rig rig(Variant::Source, 64, 64);
  const struct {
    float outline, pad;
  } cases[] = {{0, 0.22f}, {0.18f, 0.22f}, {0.2f, 0.32f}, {0.3f, 0.45f}, {1e30f, 0.45f}};
  for (const auto& c : cases) {
    rig.set("Outline", c.outline);
    ASSERT_TRUE(rig.frame());
    EXPECT_FLOAT_EQ(rig.plugin->stripRequest().padRatio, c.pad) << c.outline;
  }
}

TEST_F(WordloopTest, FirstFrameStepsASixtiethAndResetWaitsForADrawnFrame) {
  Rig rig(Variant::Source, 64, 36);
  ASSERT_TRUE(rig.frame(5.0));  // the first frame ignores the clock
  EXPECT_DOUBLE_EQ(rig.plugin->deltaTime, 1.0 / 60);
  ASSERT_TRUE(rig.waitForText());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.frame(0.05));
  const Motion moving = rig.plugin->motion();
  EXPECT_GT(moving.scrollOffset, 0.0);

  // Nothing to draw: the state stays and the reset stays pending.
  rig.setText("Text", "");
  rig.set("Reset", 1.0f);
  rig.set("Reset", 0.0f);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.frame(0.05));
  EXPECT_EQ(rig.plugin->motion().scrollOffset, moving.scrollOffset);
  EXPECT_EQ(rig.plugin->motion().bouncePhaseX, moving.bouncePhaseX);

  rig.setText("Text", "Kestrune");
  ASSERT_TRUE(rig.frame(0.0));
  const Motion& m = rig.plugin->motion();
  EXPECT_EQ(m.scrollOffset, 0.0);
  EXPECT_EQ(m.bouncePhaseX, 0.0);  // phases go to 0, not to where they start
  EXPECT_EQ(m.bouncePhaseY, 0.0);
  EXPECT_EQ(m.spinAngle, 0.0);
  // Taken once: the next frames move on.
  ASSERT_TRUE(rig.frame(0.05));
  EXPECT_GT(rig.plugin->motion().scrollOffset, 0.0);
}

TEST_F(WordloopTest, EffectBuildNeedsItsInput) {
  Rig rig(Variant::Effect, 64, 36);
  EXPECT_FALSE(rig.frame());  // no input texture: the frame is refused
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 36, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  rig.input.Handle = texture;
  EXPECT_TRUE(rig.frame());
  glDeleteTextures(1, &texture);
}

// Column (or row) ink profile of the target's pixels.
std::vector<double> profile(const RenderTarget& t, bool columns) {
  const std::vector<uint8_t> px = t.read();
  std::vector<double> p(size_t(columns ? t.width() : t.height()), 0.0);
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      p[size_t(columns ? x : y)] += px[size_t(y * t.width() + x) * 4 + 3];
  return p;
}

// The shift (in pixels, positive towards larger x or y) that best maps a onto b.
int bestShift(const std::vector<double>& a, const std::vector<double>& b, int range) {
  int best = 0;
  double bestError = 1e300;
  const int n = int(a.size());
  for (int s = -range; s <= range; ++s) {
    double error = 0;
    for (int i = range; i < n - range; ++i) {
      const double d = a[size_t(i - s)] - b[size_t(i)];
      error += d * d;
    }
    if (error < bestError) bestError = error, best = s;
  }
  return best;
}

TEST_F(WordloopTest, ContentMovesTheWayTheDirectionSays) {
  const struct {
    const char* direction;
    bool columns;  // horizontal motion
    int sign;      // +1 right / up (GL rows grow upwards)
  } cases[] = {{"Left", true, -1}, {"Right", true, 1}, {"Up", false, 1}, {"Down", false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    Rig rig(Variant::Source, 192, 192);
    rig.setText("Text", "Wg");
    rig.choose("Direction", c.direction);
    rig.set("Gap", 1.0f);
    rig.set("Repeat", 3.0f);
    ASSERT_TRUE(rig.waitForText());
    ASSERT_TRUE(rig.frame(0.0));
    const std::vector<double> a = profile(rig.target, c.columns);
    // 0.02 s at a quarter of 192 px per second: about 1 px; four frames, about 4 px.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.frame(0.02));
    const std::vector<double> b = profile(rig.target, c.columns);
    const int shift = bestShift(a, b, 12);
    EXPECT_EQ(shift > 0 ? 1 : shift < 0 ? -1 : 0, c.sign) << "shift " << shift;
    EXPECT_LE(std::abs(shift), 6);
  }
}

// One read-back frame; x from the left, y from the bottom.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  explicit Frame(const RenderTarget& t) : width(t.width()), height(t.height()), px(t.read()) {}
  const uint8_t* at(int x, int y) const { return &px[size_t(y * width + x) * 4]; }
};

bool anyInk(const uint8_t* c) { return c[3] > 0; }
bool white(const uint8_t* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200 && c[3] > 200; }

// Runs of columns (or rows) holding a pixel that `test` accepts, as [first, last];
// runs closer than `join` are one.
template <typename Test>
std::vector<std::pair<int, int>> runs(const Frame& f, bool columns, Test test, int join) {
  const int n = columns ? f.width : f.height, m = columns ? f.height : f.width;
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) {
    bool on = false;
    for (int j = 0; j < m && !on; ++j) on = test(columns ? f.at(i, j) : f.at(j, i));
    if (!on) continue;
    if (!out.empty() && i - out.back().second <= join)
      out.back().second = i;
    else
      out.push_back({i, i});
  }
  return out;
}

// The widest run that lies wholly inside the frame, in pixels; 0 when none does.
template <typename Test>
int widestWhole(const Frame& f, bool columns, Test test, int join) {
  const int n = columns ? f.width : f.height;
  int widest = 0;
  for (const auto& r : runs(f, columns, test, join))
    if (r.first > 0 && r.second < n - 1) widest = std::max(widest, r.second - r.first + 1);
  return widest;
}

// A dark picture with a ramp each way, smaller than its texture as host video often is.
GLuint darkVideo(ffgl::FFGLTextureStruct& input, int width, int height) {
  const int texW = width + 13, texH = height + 7;
  std::vector<uint8_t> px(size_t(texW * texH) * 4, 255);
  for (int y = 0; y < texH; ++y)
    for (int x = 0; x < texW; ++x) {
      uint8_t* p = &px[size_t(y * texW + x) * 4];
      p[0] = uint8_t(20 + 90 * x / texW), p[1] = uint8_t(10 + 50 * y / texH);
      p[2] = uint8_t(100 - 60 * x / texW);
    }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  input.Width = uint32_t(width), input.Height = uint32_t(height);
  input.HardwareWidth = uint32_t(texW), input.HardwareHeight = uint32_t(texH);
  input.Handle = texture;
  return texture;
}

// Ink box of the displayed strip in line heights.
std::pair<double, double> inkInLines(const fonts::Strip& s) {
  const double line = std::max(s.ascent - s.descent, 1.0f);
  return {(s.ink[1] - s.ink[0]) / line, (s.ink[3] - s.ink[2]) / line};
}

// On a plate the letters keep their size and the plate its own: measured in pixels on a
// moving line, whichever of the two is larger, and the letters are never cut where one
// period or row ends.
TEST_F(WordloopTest, PlatesAndLettersKeepTheirSizesOnAMovingLine) {
  constexpr double kUnitPx = 32;  // 64 high at "Scale" 0.5
  const struct {
    const char* blend;
    float textScale, imageScale;
  } cases[] = {
      {"Text Over Image", 1.0f, 0.5f},   // letters wider and taller than the plate
      {"Text Over Image", 1.3f, 0.75f},  // a little wider
      {"Text Over Image", 0.8f, 1.5f},   // the plate around the letters
      {"Cut Out", 1.2f, 0.7f},           // only the plate shows
      {"Cut Out", 0.6f, 1.9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blend << ", text " << c.textScale << ", image "
                                    << c.imageScale);
    Rig rig(Variant::Effect, 400, 64);
    const GLuint video = darkVideo(rig.input, 48, 40);
    rig.choose("Use Video", "As Image");
    rig.choose("Background", "Transparent");
    rig.choose("Blend", c.blend);
    rig.setText("Text", "HELLO");
    rig.set("Scale", 0.5f);
    rig.set("Gap", 3.0f);
    rig.set("Speed", 0.3f);
    rig.set("Text Scale", c.textScale);
    rig.set("Image Scale", c.imageScale);
    ASSERT_TRUE(rig.waitForText());
    const auto [inkW, inkH] = inkInLines(rig.plugin->text().current());
    const double textW = inkW * c.textScale * kUnitPx, textH = inkH * c.textScale * kUnitPx;
    const double plateW = (0.3 * c.textScale + inkW * c.textScale) * c.imageScale * kUnitPx;
    const double plateH = (0.24 * c.textScale + inkH * c.textScale) * c.imageScale * kUnitPx;
    const bool cutOut = std::string(c.blend) == "Cut Out";
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(rig.frame(0.1));
      const Frame f(rig.target);
      EXPECT_NEAR(widestWhole(f, true, anyInk, 8), cutOut ? plateW : std::max(plateW, textW), 3);
      EXPECT_NEAR(widestWhole(f, false, anyInk, 8), cutOut ? plateH : std::max(plateH, textH),
                  3);
      if (!cutOut) {
        // White only where the letters cover fully: a pixel inside each edge.
        EXPECT_NEAR(widestWhole(f, true, white, 8), textW, 3);
        EXPECT_NEAR(widestWhole(f, false, white, 8), textH, 3);
      }
    }
    rig.input.Handle = 0;
    glDeleteTextures(1, &video);
  }
}

TEST_F(WordloopTest, AlternateRowsSendOddRowsTheOtherWay) {
  const struct {
    const char* direction;
    bool columns;         // horizontal motion
    int firstRow, other;  // +1 right / up; row 0 is the lowest or the leftmost
  } cases[] = {{"Left", true, -1, 1}, {"Right", true, 1, -1}, {"Up", false, 1, -1},
               {"Down", false, -1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    Rig rig(Variant::Source, 192, 192);
    rig.setText("Text", "Wg");
    rig.choose("Direction", c.direction);
    rig.set("Gap", 1.0f);
    rig.set("Repeat", 2.0f);
    rig.set("Repeat Gap", 1.0f);
    rig.set("Text Scale", 0.7f);
    rig.set("Alternate Rows", 1.0f);
    ASSERT_TRUE(rig.waitForText());
    ASSERT_TRUE(rig.frame(0.0));
    const Frame a(rig.target);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.frame(0.02));
    const Frame b(rig.target);
    // The two rows lie in the two halves across the motion.
    for (int half = 0; half < 2; ++half) {
      const auto profileOf = [&](const Frame& f) {
        std::vector<double> p(192, 0.0);
        for (int i = 0; i < 192; ++i)
          for (int j = half * 96; j < half * 96 + 96; ++j)
            p[size_t(i)] += c.columns ? f.at(i, j)[3] : f.at(j, i)[3];
        return p;
      };
      const std::vector<double> pa = profileOf(a), pb = profileOf(b);
      EXPECT_GT(*std::max_element(pa.begin(), pa.end()), 0.0) << "row " << half << " drawn";
      const int shift = bestShift(pa, pb, 12);
      EXPECT_EQ(shift > 0 ? 1 : shift < 0 ? -1 : 0, half == 0 ? c.firstRow : c.other)
          << "row " << half << " shift " << shift;
    }
  }
}

// Orientation of the ink's long axis, degrees counter-clockwise from the x axis.
double inkAngle(const Frame& f) {
  double n = 0, mx = 0, my = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const double w = f.at(x, y)[3];
      n += w, mx += w * x, my += w * y;
    }
  mx /= n, my /= n;
  double xx = 0, yy = 0, xy = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const double w = f.at(x, y)[3], dx = x - mx, dy = y - my;
      xx += w * dx * dx, yy += w * dy * dy, xy += w * dx * dy;
    }
  return 0.5 * std::atan2(2 * xy, xx - yy) * 180 / 3.14159265358979;
}

TEST_F(WordloopTest, PositiveAnglesTurnCounterClockwise) {
  const struct {
    float rotation, contentRotation, spin;
    double degrees;  // after a quarter of a second of spin
  } cases[] = {{0, 25, 0, 25},   {0, -25, 0, -25}, {0, 0, 100, 25}, {0, 0, -100, -25},
               {25, 0, 0, 25},   {20, -50, 0, -30}, {0, 10, 60, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << ", content "
                                    << c.contentRotation << ", spin " << c.spin);
    Rig rig(Variant::Source, 160, 160);
    rig.setText("Text", "HHHHH");
    rig.choose("Direction", "Single");
    rig.set("Text Scale", 0.6f);
    rig.set("Rotation", c.rotation);
    rig.set("Content Rotation", c.contentRotation);
    rig.set("Content Spin", c.spin);
    ASSERT_TRUE(rig.waitForText());
    rig.set("Reset", 1.0f);
    rig.set("Reset", 0.0f);
    ASSERT_TRUE(rig.frame(0.0));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.frame(0.05));
    EXPECT_NEAR(inkAngle(Frame(rig.target)), c.degrees, 3);
  }
}

// The pattern hangs on its anchor: a single copy is centred on it, a line runs through
// it. "Position Y" counts from the bottom; the area is wider than high.
TEST_F(WordloopTest, PatternSitsOnTheAnchor) {
  const struct {
    const char* direction;
    float x, y;
    bool checkX, checkY;
    float repeat = 1, rotation = 0;
  } cases[] = {{"Single", 0.3f, 0.7f, true, true},  {"Single", 0.65f, 0.35f, true, true},
               {"Left", 0.5f, 0.3f, false, true},   {"Right", 0.2f, 0.75f, false, true},
               {"Up", 0.25f, 0.5f, true, false},    {"Down", 0.7f, 0.4f, true, false},
               // Copies one period apart, as many on each side of the anchor.
               {"Single", 0.45f, 0.55f, true, true, 3}, {"Single", 0.4f, 0.5f, true, true, 2, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " at " << c.x << ", " << c.y << ", repeat "
                                    << c.repeat);
    Rig rig(Variant::Source, 240, 140);
    rig.setText("Text", "HOH");
    rig.choose("Direction", c.direction);
    rig.set("Position X", c.x);
    rig.set("Position Y", c.y);
    rig.set("Text Scale", 0.7f);
    rig.set("Repeat", c.repeat);
    rig.set("Rotation", c.rotation);
    ASSERT_TRUE(rig.waitForText());
    ASSERT_TRUE(rig.frame(0.1));
    const Frame f(rig.target);
    double n = 0, mx = 0, my = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const double w = f.at(x, y)[3];
        n += w, mx += w * (x + 0.5), my += w * (y + 0.5);
      }
    ASSERT_GT(n, 0);
    if (c.checkX) {
      EXPECT_NEAR(mx / n, c.x * f.width, 2.5);
    }
    if (c.checkY) {
      EXPECT_NEAR(my / n, c.y * f.height, 2.5);
    }
  }
}

// Vertical lines repeat after the item's height and the gap; horizontal ones after its
// width. Measured as the distance between copies on the moving line.
TEST_F(WordloopTest, LinesRepeatAfterTheItemAlongThem) {
  constexpr double kUnitPx = 192 * 0.2;
  const struct {
    const char* direction;
    bool vertical;
  } cases[] = {{"Up", true}, {"Down", true}, {"Left", false}, {"Right", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    Rig rig(Variant::Source, 192, 192);
    rig.setText("Text", "Wiggle");
    rig.choose("Direction", c.direction);
    rig.set("Gap", 1.0f);
    rig.set("Text Scale", c.vertical ? 0.6f : 0.3f);
    ASSERT_TRUE(rig.waitForText());
    const auto [inkW, inkH] = inkInLines(rig.plugin->text().current());
    const double ts = c.vertical ? 0.6 : 0.3;
    const double period = ((c.vertical ? inkH : inkW) * ts + 1.0) * kUnitPx;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(rig.frame(0.1));
      std::vector<int> starts;  // leading edges inside the frame
      for (const auto& r : runs(Frame(rig.target), !c.vertical, anyInk, 10))
        if (r.first > 0) starts.push_back(r.first);
      ASSERT_GE(starts.size(), 2u);
      for (size_t k = 1; k < starts.size(); ++k)
        EXPECT_NEAR(starts[k] - starts[k - 1], period, 2);
    }
  }
}

TEST_F(WordloopTest, FontStyleAndLetterSpaceChangeTheInk) {
  const auto inkOf = [](Rig& rig) {
    EXPECT_TRUE(rig.waitForText());
    EXPECT_TRUE(rig.frame(0.05));
    const Frame f(rig.target);
    double sum = 0, n = 0, mx = 0, my = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const double w = f.at(x, y)[3];
        sum += w, n += w, mx += w * x, my += w * y;
      }
    mx /= n, my /= n;
    double xy = 0, yy = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const double w = f.at(x, y)[3];
        xy += w * (x - mx) * (y - my), yy += w * (y - my) * (y - my);
      }
    const auto r = runs(f, true, anyInk, 1000);
    struct Ink {
      double amount, lean;
      int span;
    };
    return Ink{sum, xy / yy, r.empty() ? 0 : r.front().second - r.front().first + 1};
  };
  const auto rigFor = [](const char* style, float letterSpace) {
    auto rig = std::make_unique<Rig>(Variant::Source, 320, 96);
    rig->choose("Font", "DejaVu Sans");
    rig->choose("Font Style", style);
    rig->set("Letter Space", letterSpace);
    rig->setText("Text", "IIII");
    rig->choose("Direction", "Single");
    rig->set("Scale", 0.5f);
    rig->set("Text Scale", 0.8f);
    return rig;
  };
  auto regular = rigFor("Regular", 0);
  const auto plain = inkOf(*regular);
  EXPECT_NEAR(plain.lean, 0, 0.03) << "upright strokes";

  // Bold strokes carry more ink; italic ones lean right (x grows with y).
  const struct {
    const char* style;
    bool bold, italic;
  } styles[] = {{"Bold", true, false}, {"Italic", false, true}, {"Bold Italic", true, true}};
  for (const auto& c : styles) {
    SCOPED_TRACE(c.style);
    auto rig = rigFor(c.style, 0);
    const auto ink = inkOf(*rig);
    EXPECT_EQ(rig->plugin->stripRequest().style, rig->plugin->optionIndex(rig->index("Font Style")));
    if (c.bold) {
      EXPECT_GT(ink.amount, plain.amount * 1.25);
    } else {
      EXPECT_NEAR(ink.amount, plain.amount, plain.amount * 0.15);
    }
    if (c.italic) {
      EXPECT_GT(ink.lean, 0.1);
    } else {
      EXPECT_NEAR(ink.lean, 0, 0.03);
    }
  }

  // Extra advance after each letter: three more between the first ink and the last.
  const fonts::Strip& strip = regular->plugin->text().current();
  const double emPx = regular->plugin->stripRequest().size / (strip.ascent - strip.descent) *
                      0.8 * 96 * 0.5;
  for (float space : {0.5f, -0.2f}) {
    SCOPED_TRACE(space);
    auto rig = rigFor("Regular", space);
    EXPECT_NEAR(inkOf(*rig).span - plain.span, 3 * space * emPx, 2.5);
  }
}

}  // namespace
}  // namespace kes::test
