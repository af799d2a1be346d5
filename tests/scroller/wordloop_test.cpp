// The Wordloop render hook frame by frame: the strip it asks for, the uniforms it sets,
// the animation state across frames, and the direction the pixels move.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
  EXPECT_NEAR(rig.plugin->motion().scrollOffset,
              std::fmod(before.scrollOffset + L.speed * 0.05, L.period), 1e-9);
  const Uniforms& u = rig.plugin->lastUniforms();
  EXPECT_FLOAT_EQ(u.line[3], 0.2f);
  EXPECT_FLOAT_EQ(u.line[0], float(L.period));
  EXPECT_EQ(u.itemT[3], 1.0f);
  const fonts::Strip& strip = rig.plugin->text().current();
  EXPECT_FLOAT_EQ(u.look[1], strip.ascent - strip.descent);
  EXPECT_EQ(u.ink, (std::array<float, 4>{strip.ink[0], strip.ink[2], strip.ink[1], strip.ink[3]}));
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

}  // namespace
}  // namespace kes::test
