// The scroller's frame arithmetic as tables: what is shown, the period and rows, the
// strip size, the animation step and the uniforms, without GL.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scroller/layout.h"
#include "text/strip.h"

namespace kes {
namespace {

// A strip with line height 100 (ascent 80, descent -20) and an ink box of 300 x 70.
fonts::Strip sampleStrip() {
  // Ascent minus descent gives the line height of 100, and the ink box, 300 wide and 70 tall,
  // becomes the 3 x 0.7 unit text box once divided by that line height, as the frame tests expect.
  fonts::Strip s;
  s.ok = true;
  s.ascent = 80;
  s.descent = -20;
  s.ink = {10, 310, 20, 90};  // left, right, top, bottom
  s.pad = 20;
  return s;
}

PictureSource pictureWithAspect(float aspect) {
  PictureSource p;
  // Only the texture flag, aspect and height are filled; when a picture is shown, the uniform
  // tests expect imgInfo to echo them as {1, aspect, 200, 0}.
  p.imageTexture = true;
  p.imageAspect = aspect;
  p.imageHeight = 200;
  return p;
}

TEST(StripSize, BucketsByOnScreenHeight) {
  // The table fixes these bucket edges: heights up to 110 give 96, up to 170 give 128, up to 260
  // give 192, and anything above gives 256. A negative height falls into the smallest bucket.
  const struct {
    double height;
    float size;
  } cases[] = {{1, 96}, {110, 96}, {110.01, 128}, {170, 128}, {170.5, 192},
               {216, 192}, {260, 192}, {260.5, 256}, {5000, 256}, {-3, 96}};
  // The second argument is false, so the code point count of 5 takes no part in choosing the size.
  for (const auto& c : cases)
    EXPECT_EQ(stripSizeFor(c.height, false, 5), c.size) << c.height;
}

TEST(StripSize, StackedLettersStayWithinTheTextureHeight) {
  const struct {
    double height;
    size_t codePoints;
    float size;
  } cases[] = {
      {100, 40, float(4096.0 / 50.6)},  // 96 is above the limit of ~80.9
      {100, 200, 24},                   // the limit of ~16.3 is raised to 24
      {100, 0, 96},                     // counted as one letter: limit ~2234
      {300, 10, 256},                   // limit ~313
  };
  // With stacked letters the bucket is lowered to a limit that shrinks as the letter count grows,
  // but never below 24. Zero code points are counted as one letter, so the 96 bucket stands.
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(stripSizeFor(c.height, true, c.codePoints), c.size) << c.codePoints;
  // Without stacking the count is ignored: 200 letters still give the 96 bucket for a 100 px line.
  EXPECT_EQ(stripSizeFor(100, false, 200), 96.0f);
}

// Magnified strips only for lines taller than the largest strip's line in that font.
TEST(StripSize, MagnifiedAboveTheLargestStripsLine) {
  // A line counts as magnified once its height passes 256 times lineEm: 256 x 1.164 = 297.98, so
  // 297.9 is not magnified and 298.1 is. An lineEm of 0 gives the 1.5 em edge of 384, NaN at 384.5
  // is magnified, and 100 px against 0.3 em (76.8) is magnified.
  const struct {
    double height, lineEm;
    bool magnified;
  } cases[] = {
      {297.9, 1.164, false}, {298.1, 1.164, true},  // DejaVu Sans: 1.164 em of 256 px
      {512.0, 2.0, false},   {512.5, 2.0, true},    // a tall script's font
      {384.0, 0.0, false},   {384.5, 0.0, true},    // no strip yet: 1.5 em
      {384.5, NAN, true},    {100.0, 0.3, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stripMagnified(c.height, c.lineEm), c.magnified) << c.height << " px, " << c.lineEm << " em";
}

TEST(PadRatio, OutlinesUpToTheUsualWidthKeepTheDefaultField) {
  // Three pad steps show in the table: 0.22 up to an outline of 0.18 (negative outlines included),
  // 0.32 from 0.2 to 0.24, and 0.45 from 0.3 up to 1e30.
  const struct {
    float outline, pad;
  } cases[] = {{0, 0.22f}, {0.1f, 0.22f}, {0.18f, 0.22f}, {0.2f, 0.32f}, {0.24f, 0.32f},
               {0.3f, 0.45f}, {1e30f, 0.45f}, {-5, 0.22f}};
  for (const auto& c : cases) EXPECT_EQ(padRatioFor(c.outline), c.pad) << c.outline;
  // Each step leaves room for the outline of a 1.3 em line plus the edge.
  for (float o = 0; o <= 0.3f; o += 0.01f) EXPECT_GT(padRatioFor(o) - o * 1.16f, 0.005f) << o;
}

TEST(PlanFrame, DefaultsAtFullHd) {
  Settings s;
  const fonts::Strip strip = sampleStrip();
  // Arguments as used throughout: settings, whether text exists, the strip, a flag that the
  // empty-text test sets to true, the picture source, and the output width and height.
  const Layout L = planFrame(s, true, &strip, false, PictureSource{}, 1920, 1080);
  ASSERT_TRUE(L.draws);
  EXPECT_TRUE(L.textShown);
  EXPECT_FALSE(L.pictureShown);
  EXPECT_FLOAT_EQ(L.lineHeight, 100);
  EXPECT_FLOAT_EQ(L.textWidth, 3.0f);
  EXPECT_FLOAT_EQ(L.textHeight, 0.7f);
  // Period 3.3 is the 3-unit text plus a 0.3 gap, and the text centre sits at half the width. The
  // row pitch is the text height 0.7 scaled by 1.2.
  EXPECT_NEAR(L.period, 3.3, 1e-6);
  EXPECT_NEAR(L.textCentre, 1.5, 1e-6);
  EXPECT_NEAR(L.unitWidth, 3.0, 1e-6);
  EXPECT_NEAR(L.rowPitch, 0.7 * 1.2, 1e-6);
  // A quarter of the width per second: 480 px, 2.22 units of 216 px.
  EXPECT_NEAR(L.speed, 1920 * 0.25 / 216.0, 1e-6);
  EXPECT_NEAR(L.speed, 2.222, 1e-3);
  // The default line of 216 px lies between 170.5 and 260, so it takes the 192 strip bucket.
  EXPECT_EQ(stripSizeFor(1.0 * 1080 * 0.2, false, 8), 192.0f);
}

TEST(PlanFrame, WhatIsShownForEachBlendAndSource) {
  const fonts::Strip strip = sampleStrip();
  // Which inputs exist: text with kText or kBoth, a picture with kPicture or kBoth.
  enum Have { kNothing, kText, kPicture, kBoth };
  const struct {
    int source, blend;
    Have have;
    bool draws, text, picture;
    int shaderBlend;
  } cases[] = {
      {kSourceText, kBlendOff, kBoth, true, true, false, 0},
      {kSourceText, kBlendOff, kPicture, false, false, false, 0},  // no text: nothing
      {kSourceImage, kBlendOff, kBoth, true, false, true, 0},      // text is not wanted
      {kSourceImage, kBlendOff, kText, false, false, false, 0},    // no picture loaded
      {kSourceText, kBlendAlternate, kBoth, true, true, true, 0},
      {kSourceText, kBlendAlternate, kText, true, true, false, 0},
      {kSourceText, kBlendAlternate, kPicture, true, false, true, 0},
      {kSourceText, kBlendImageInText, kBoth, true, true, false, 1},
      {kSourceText, kBlendImageInText, kPicture, true, false, true, 1},  // picture alone
      {kSourceImage, kBlendImageInText, kBoth, true, true, true, 1},
      {kSourceText, kBlendTextOverImage, kBoth, true, true, false, 2},
      {kSourceText, kBlendCutOut, kText, true, true, false, 3},
      {kSourceImage, kBlendCutOut, kBoth, true, true, true, 3},
      {kSourceText, kBlendCutOut, kNothing, false, false, false, 0},
  };
  // The rows show Alternate showing whatever exists, Image In Text drawing the picture even
  // without text, and Cut Out drawing nothing when neither exists.
  for (const auto& c : cases) {
    Settings s;
    s.source = c.source;
    s.blend = c.blend;
    const bool text = c.have == kText || c.have == kBoth;
    const bool pic = c.have == kPicture || c.have == kBoth;
    // A missing picture is passed as a value-initialised PictureSource.
    PictureSource p = pic ? pictureWithAspect(2) : PictureSource{};
    const Layout L = planFrame(s, text, &strip, false, p, 640, 360);
    SCOPED_TRACE(testing::Message() << "source " << c.source << " blend " << c.blend
                                    << " have " << c.have);
    EXPECT_EQ(L.draws, c.draws);
    // A layout that does not draw is only checked for that; its other fields are not compared.
    if (!c.draws) continue;
    EXPECT_EQ(L.textShown, c.text);
    EXPECT_EQ(L.pictureShown, c.picture);
    EXPECT_EQ(L.shaderBlend, c.shaderBlend);
  }
}

TEST(PlanFrame, EmptyTextAndVideoAsPicture) {
  const fonts::Strip strip = sampleStrip();
  Settings s;
  s.blend = kBlendImageInText;
  // Empty text under Image In Text with no picture draws nothing.
  EXPECT_FALSE(planFrame(s, true, &strip, true, PictureSource{}, 640, 360).draws);

  PictureSource video;
  video.videoIsPicture = true;
  video.videoWidth = 640;
  video.videoHeight = 0;  // a zero height gives aspect 1
  // The video used as the picture is shown even with a zero height, at width 1; giving it 640 x
  // 320 makes the width 640 / 320 = 2.
  const Layout L = planFrame(s, true, &strip, true, video, 640, 360);
  ASSERT_TRUE(L.draws);
  EXPECT_TRUE(L.pictureShown);
  EXPECT_FLOAT_EQ(L.pictureWidth, 1.0f);
  video.videoHeight = 320;
  EXPECT_FLOAT_EQ(planFrame(s, true, &strip, true, video, 640, 360).pictureWidth, 2.0f);
}

TEST(PlanFrame, PeriodsAndExtents) {
  const fonts::Strip strip = sampleStrip();  // text box 3 x 0.7 units
  const PictureSource pic = pictureWithAspect(2);  // picture 2 x 1
  // Spinning items are measured by their diagonals, so every angle fits: hypot(3, 0.7) is about
  // 3.08 and hypot(2, 1) about 2.24.
  const double hyText = std::hypot(3.0, 0.7), hyPic = std::hypot(2.0, 1.0);
  // The plate blends measure a plate around the text that is 0.3 wider and 0.24 taller than the
  // text box at scale 1.
  const double plateW = 0.3 + 3.0, plateH = 0.24 + 0.7;
  const struct {
    const char* what;
    int blend, direction;
    float rotation, spin;
    double period, textCentre, pictureCentre, pitch;
    // Default member initialisers let the rows without scales read both scales as 1.
    float textScale = 1, imageScale = 1;
  } cases[] = {
      {"alternate, horizontal", kBlendAlternate, kLeft, 0, 0, 3 + 2 + 0.6, 1.5, 3 + 0.3 + 1,
       1.0 * 1.2},
      {"alternate, vertical", kBlendAlternate, kUp, 0, 0, 0.7 + 1 + 0.6, 0.35, 0.7 + 0.3 + 0.5,
       3.0 * 1.2},
      {"quarter turn of the items", kBlendAlternate, kLeft, 90, 0, 0.7 + 1 + 0.6, 0.35,
       0.7 + 0.3 + 0.5, 3.0 * 1.2},
      {"spinning", kBlendAlternate, kLeft, 0, 30, hyText + hyPic + 0.6, hyText / 2,
       hyText + 0.3 + hyPic / 2, hyText * 1.2},
      {"plate", kBlendTextOverImage, kLeft, 0, 0, plateW + 0.3, plateW / 2, 0, plateH * 1.2},
      {"bounce measures like a horizontal line", kBlendAlternate, kBounce, 0, 0, 3 + 2 + 0.6,
       1.5, 3 + 0.3 + 1, 1.0 * 1.2},
      {"single measures like a horizontal line", kBlendAlternate, kSingle, 0, 0, 3 + 2 + 0.6,
       1.5, 3 + 0.3 + 1, 1.0 * 1.2},
      // Down is a vertical line like Up; both scales away from 1.
      {"alternate, down, scaled", kBlendAlternate, kDown, 0, 0, 0.7 * 1.5 + 0.6 + 0.6,
       0.7 * 1.5 / 2, 0.7 * 1.5 + 0.3 + 0.3, 3 * 1.5 * 1.2, 1.5f, 0.6f},
      {"text only, right, scaled", kBlendOff, kRight, 0, 0, 3 * 0.8 + 0.3, 1.2, 0, 0.7 * 0.8 * 1.2,
       0.8f, 2.5f},
      // The plate follows "Image Scale"; its margins follow "Text Scale".
      {"plate, scaled", kBlendTextOverImage, kLeft, 0, 0, (0.3 * 1.5 + 4.5) * 0.6 + 0.3,
       (0.3 * 1.5 + 4.5) * 0.6 / 2, 0, (0.24 * 1.5 + 1.05) * 0.6 * 1.2, 1.5f, 0.6f},
      {"cut out, up, scaled", kBlendCutOut, kUp, 0, 0, (0.24 * 0.5 + 0.35) * 1.8 + 0.3,
       (0.24 * 0.5 + 0.35) * 1.8 / 2, 0, (0.3 * 0.5 + 1.5) * 1.8 * 1.2, 0.5f, 1.8f},
  };
  // A horizontal alternate line runs text 3, gap 0.3, picture 2 and gap 0.3, giving 5.6, with the
  // picture centre at 3 + 0.3 + 1. Vertical lines sum heights instead (0.7 + 0.3 + 1 + 0.3 = 2.3)
  // and take their pitch from the width, 3 x 1.2.
  for (const auto& c : cases) {
    Settings s;
    s.blend = c.blend;
    s.direction = c.direction;
    s.contentRotation = c.rotation;
    s.contentSpin = c.spin;
    s.textScale = c.textScale;
    s.imageScale = c.imageScale;
    const Layout L = planFrame(s, true, &strip, false, pic, 640, 360);
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(L.period, c.period, 1e-5);
    EXPECT_NEAR(L.textCentre, c.textCentre, 1e-5);
    EXPECT_NEAR(L.pictureCentre, c.pictureCentre, 1e-5);
    EXPECT_NEAR(L.rowPitch, c.pitch, 1e-5);
    // In every case, scaled ones included, the unit width is the period less one 0.3 gap.
    EXPECT_NEAR(L.unitWidth, c.period - 0.3, 1e-5);
  }
}

TEST(PlanFrame, TinyItemsKeepAPositivePeriodAndPitch) {
  Settings s;
  s.source = kSourceImage;
  // A zero image scale with zero gaps would give a zero period; the expectations require 0.02 as
  // the least period, unit width and pitch, keeping all three positive.
  s.imageScale = 0;
  s.gap = 0;
  s.repeatGap = 0;
  // With source Image, no text and a null strip are enough for the frame to draw.
  const Layout L = planFrame(s, false, nullptr, false, pictureWithAspect(1), 640, 360);
  ASSERT_TRUE(L.draws);
  EXPECT_DOUBLE_EQ(L.period, 0.02);
  EXPECT_DOUBLE_EQ(L.unitWidth, 0.02);
  EXPECT_DOUBLE_EQ(L.rowPitch, 0.02);
}

TEST(Uniforms, DefaultFrame) {
  Settings s;
  const fonts::Strip strip = sampleStrip();
  const PictureSource none;
  const Layout L = planFrame(s, true, &strip, false, none, 1920, 1080);
  Motion m;
  // One sixtieth of a second of motion is applied before the uniforms are built, so the step shows
  // in line[1] and in the bounce phases.
  advance(m, L, s, 1.0 / 60);
  const Uniforms u = makeUniforms(s, L, &strip, none, m);
  EXPECT_EQ(u.vidUV, (std::array<float, 2>{1, 1}));
  EXPECT_EQ(u.imgInfo, (std::array<float, 4>{0, 1, 1, 0}));
  // The ink box is reordered to left, top, right, bottom from the strip's left, right, top, bottom
  // fields.
  EXPECT_EQ(u.ink, (std::array<float, 4>{10, 20, 310, 90}));
  EXPECT_FLOAT_EQ(u.itemT[0], 3.0f);
  EXPECT_FLOAT_EQ(u.itemT[3], 1.0f);
  EXPECT_FLOAT_EQ(u.itemI[3], 0.0f);
  EXPECT_EQ(u.mode, (std::array<float, 4>{0, 0, 1, 0}));
  // line[1] is the scroll offset after that one step: about 2.222 units per second over 1/60 s.
  EXPECT_NEAR(u.line[1], 1920 * 0.25 / 216.0 / 60, 1e-6);
  EXPECT_FLOAT_EQ(u.line[3], 0.2f);
  // The bounce phases start at 0.2 and 0.6 and advance by 0.11 and 1.37 x 0.11 per second along x
  // and y.
  EXPECT_NEAR(u.bounce[0], 0.2 + 0.11 / 60, 1e-6);
  EXPECT_NEAR(u.bounce[1], 0.6 + 1.37 * 0.11 / 60, 1e-6);
  EXPECT_EQ(u.bounce[2], 1.0f);
  EXPECT_EQ(u.bounce[3], 1.0f);
  EXPECT_EQ(u.textCol, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(u.outCol, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_FLOAT_EQ(u.look[0], 0);
  // look[1] carries the line height of 100, and look[3] carries the text width of 3.
  EXPECT_FLOAT_EQ(u.look[1], 100);
  EXPECT_FLOAT_EQ(u.look[3], 3.0f);
  EXPECT_EQ(u.reach, (std::array<float, 2>{0, 0}));
}

TEST(Uniforms, ReachRepeatAndPicture) {
  const fonts::Strip strip = sampleStrip();
  const struct {
    float gap, repeatGap, outline, spin;
    // Reach stays {0, 0} while the items fit their slots. A gap of 0.05 sets the first count, a
    // repeat gap of 0.05 sets the second, and an outline of 0.01 or a spin of -10 sets both; a
    // spin of 1e-5 with gaps of 0.06 leaves both at 0.
    std::array<float, 2> reach;
  } reachCases[] = {{0.3f, 0.2f, 0, 0, {0, 0}},    {0.05f, 0.2f, 0, 0, {1, 0}},
                    {0.3f, 0.05f, 0, 0, {0, 1}},   {0.3f, 0.2f, 0.01f, 0, {1, 1}},
                    {0.3f, 0.2f, 0, -10, {1, 1}},  {0.06f, 0.06f, 0, 1e-5f, {0, 0}}};
  for (const auto& c : reachCases) {
    Settings s;
    s.gap = c.gap;
    s.repeatGap = c.repeatGap;
    s.outline = c.outline;
    s.contentSpin = c.spin;
    const Layout L = planFrame(s, true, &strip, false, PictureSource{}, 640, 360);
    EXPECT_EQ(makeUniforms(s, L, &strip, PictureSource{}, Motion{}).reach, c.reach)
        << c.gap << " " << c.repeatGap << " " << c.outline << " " << c.spin;
  }

  const struct {
    double repeat;
    float rows, copies;
  } repeatCases[] = {{1, 1, 1}, {3, 3, 3}, {25, 25, 16}, {0, 1, 1}, {-4, 1, 1},
                     // Rows past 2^20 lie beyond any output: the count stays exact.
                     {1e9, 1048576.0f, 16}, {1e17, 1048576.0f, 16}};
  for (const auto& c : repeatCases) {
    Settings s;
    s.repeat = c.repeat;
    const Layout L = planFrame(s, true, &strip, false, PictureSource{}, 640, 360);
    const Uniforms u = makeUniforms(s, L, &strip, PictureSource{}, Motion{});
    EXPECT_EQ(u.mode[2], c.rows) << c.repeat;
    EXPECT_EQ(u.bounce[2], c.copies) << c.repeat;
  }

  // A picture item keeps its aspect width in the plate blends too.
  Settings s;
  s.source = kSourceImage;
  s.blend = kBlendTextOverImage;
  s.imageScale = 0.5f;
  const PictureSource pic = pictureWithAspect(3);
  const Layout L = planFrame(s, true, &strip, false, pic, 640, 360);
  const Uniforms u = makeUniforms(s, L, &strip, pic, Motion{});
  // An image scale of 0.5 on an aspect-3 picture gives an item 1.5 x 0.5. itemI[3] is 1 when a
  // picture is shown and 0 in the default text-only frame.
  EXPECT_FLOAT_EQ(u.itemI[0], 1.5f);
  EXPECT_FLOAT_EQ(u.itemI[1], 0.5f);
  EXPECT_EQ(u.itemI[3], 1.0f);
  EXPECT_EQ(u.imgInfo, (std::array<float, 4>{1, 3, 200, 0}));

  PictureSource video;
  video.videoIsPicture = true;
  video.videoWidth = 64;
  video.videoHeight = 36;
  video.videoMaxU = 0.5f;
  video.videoMaxV = 1.2f;  // a used part beyond the texture is capped
  const Uniforms v = makeUniforms(s, planFrame(s, true, &strip, false, video, 640, 360), &strip,
                                  video, Motion{});
  // vidUV takes the used part of the video texture, 0.5 wide and capped to 1 tall. imgInfo then
  // holds 1, the aspect 64 / 36, the height 36, and 1 in the last slot, where a file picture has
  // 0.
  EXPECT_EQ(v.vidUV, (std::array<float, 2>{0.5f, 1.0f}));
  EXPECT_EQ(v.imgInfo, (std::array<float, 4>{1, 64.0f / 36.0f, 36, 1}));
}

// Letters larger than their plate still have to be drawn whole: the pixel then looks into
// as many neighbouring periods and rows as the letters (with their distance-field margin)
// reach. Items that fit keep the one-slot look-up.
TEST(Uniforms, LettersLargerThanThePlateReachIntoNeighbouringSlots) {
  const fonts::Strip strip = sampleStrip();  // text 3 x 0.7, margin 0.2 per side per text scale
  const PictureSource pic = pictureWithAspect(1.5f);
  const struct {
    const char* what;
    int blend, direction;
    float textScale, imageScale, gap, repeatGap;
    std::array<float, 2> reach;
  } cases[] = {
      {"plate at full scale", kBlendTextOverImage, kLeft, 1, 1, 0.3f, 0.2f, {0, 0}},
      {"plate a little smaller, the ink still inside", kBlendCutOut, kLeft, 1, 0.95f, 0.3f,
       0.2f, {0, 0}},
      {"no plate", kBlendOff, kLeft, 1, 0.5f, 0.3f, 0.2f, {0, 0}},
      {"letters filled, no plate", kBlendImageInText, kRight, 1.3f, 0.3f, 0.3f, 0.2f, {0, 0}},
      // Plate 1.65 x 0.47, period 1.95, pitch 0.564: the ink (half 1.5 x 0.35) leaves
      // both; with the margin (1.7 x 0.55) one neighbour each way is enough.
      {"plate half size", kBlendTextOverImage, kLeft, 1, 0.5f, 0.3f, 0.2f, {1, 1}},
      {"plate half size, small gap", kBlendTextOverImage, kLeft, 1, 0.5f, 0.05f, 0.2f, {1, 1}},
      {"cut out at half size", kBlendCutOut, kRight, 1, 0.5f, 0.3f, 0.2f, {1, 1}},
      // Plate 0.66 x 0.188, period 0.96, pitch 0.2256: two each way.
      {"plate a fifth", kBlendTextOverImage, kLeft, 1, 0.2f, 0.3f, 0.2f, {2, 2}},
      // Text 6 x 1.4 on a plate of 5.28 x 1.504: wider, not taller.
      {"text scale 2, plate 0.8", kBlendTextOverImage, kLeft, 2, 0.8f, 0.3f, 0.2f, {1, 0}},
      // Vertical lines: along is the height (0.35 against a plate of 0.47), across the
      // width (1.5 against a pitch of 1.98).
      {"down, plate half size", kBlendTextOverImage, kDown, 1, 0.5f, 0.3f, 0.2f, {1, 1}},
      // Along: 0.35 inside a plate of 0.752; across: 1.5 against a pitch of 2.7984.
      {"up, plate 0.8, tight rows", kBlendCutOut, kUp, 1, 0.8f, 0.3f, 0.06f, {0, 1}},
      // Copies have no slots to leave.
      {"single copy, plate half size", kBlendTextOverImage, kSingle, 1, 0.5f, 0.3f, 0.2f, {0, 0}},
      {"bouncing copies, plate a fifth", kBlendCutOut, kBounce, 1, 0.2f, 0.3f, 0.2f, {0, 0}},
      {"a host's plate scale far below the range", kBlendTextOverImage, kLeft, 1, 1e-6f, 0.3f,
       0.2f, {6, 12}},
      {"no gap either", kBlendTextOverImage, kLeft, 1, 1e-6f, 0, 0, {12, 12}},
  };
  // Each case plans a 640 x 360 frame with the aspect-1.5 picture and compares only reach: the
  // first count follows the line's direction (periods), the second runs across it (rows). With a
  // plate scale of 1e-6, both counts stop at 12 in these rows.
  for (const auto& c : cases) {
    Settings s;
    s.blend = c.blend;
    s.direction = c.direction;
    s.textScale = c.textScale;
    s.imageScale = c.imageScale;
    s.gap = c.gap;
    s.repeatGap = c.repeatGap;
    const Layout L = planFrame(s, true, &strip, false, pic, 640, 360);
    EXPECT_EQ(makeUniforms(s, L, &strip, pic, Motion{}).reach, c.reach) << c.what;
  }
}

TEST(Advance, SpinTurnsItemsTheWayItsSignSays) {
  const fonts::Strip strip = sampleStrip();
  const struct {
    float rotation, spin;
    double seconds, degrees;
  } cases[] = {{0, 90, 0.25, 22.5}, {0, -90, 0.25, -22.5}, {30, 40, 0.5, 50}, {-30, -400, 1, -70}};
  for (const auto& c : cases) {
    Settings s;
    s.contentRotation = c.rotation;
    s.contentSpin = c.spin;
    const Layout L = planFrame(s, true, &strip, false, PictureSource{}, 640, 360);
    Motion m;
    // The 1e-9 allowance keeps accumulated float error from adding one more 0.05 s step.
    for (double t = 0; t < c.seconds - 1e-9; t += 0.05) advance(m, L, s, 0.05);
    const Uniforms u = makeUniforms(s, L, &strip, PictureSource{}, m);
    // rot[1] holds that angle in radians.
    EXPECT_NEAR(u.rot[1], c.degrees * 3.14159265358979 / 180, 1e-5) << c.rotation << " " << c.spin;
  }
}

TEST(Advance, SpeedZeroFreezesScrollAndBounceButNotSpin) {
  Settings s;
  s.speed = 0;
  s.contentSpin = 90;
  const fonts::Strip strip = sampleStrip();
  const Layout L = planFrame(s, true, &strip, false, PictureSource{}, 640, 360);
  Motion m;
  // With speed 0, the scroll stays at 0 and the bounce phases stay at their starting 0.2 and 0.6,
  // while the spin still turns: 10 x 0.1 s at 90 degrees per second is 90.
  for (int i = 0; i < 10; ++i) advance(m, L, s, 0.1);
  EXPECT_EQ(m.scrollOffset, 0.0);
  EXPECT_EQ(m.bouncePhaseX, 0.2);
  EXPECT_EQ(m.bouncePhaseY, 0.6);
  EXPECT_NEAR(m.spinAngle, 90.0, 1e-9);
  for (int i = 0; i < 40; ++i) advance(m, L, s, 0.1);
  EXPECT_NEAR(m.spinAngle, 90.0, 1e-9);  // 450 degrees, kept below a full turn
}

TEST(Advance, ScrollWrapsAtThePeriod) {
  Settings s;
  const fonts::Strip strip = sampleStrip();
  const Layout L = planFrame(s, true, &strip, false, PictureSource{}, 640, 360);
  Motion m;
  double travelled = 0;
  // At 640 x 360 the speed is again about 2.22 units per second, so 5 s covers about 11.1 units
  // over a period of 3.3, and the offset must wrap several times while staying in [0, period).
  for (int i = 0; i < 100; ++i) {
    advance(m, L, s, 0.05);
    travelled += L.speed * 0.05;
    EXPECT_GE(m.scrollOffset, 0.0);
    EXPECT_LT(m.scrollOffset, L.period);
  }
  EXPECT_NEAR(m.scrollOffset, std::fmod(travelled, L.period), 1e-9);
}

// A host may send any finite value; none may leave the animation state not finite, and
// an ordinary value afterwards scrolls again.
TEST(Advance, AnyHostValueKeepsTheStateFinite) {
  const fonts::Strip strip = sampleStrip();
  // huge is finite yet far past any sensible setting, and top is the largest float.
  const float huge = 1e30f, top = std::numeric_limits<float>::max();
  const struct {
    const char* what;
    float speed, scale, spin, gap, textScale;
    double repeat;
  } cases[] = {
      {"huge speed", huge, 0.2f, 0, 0.3f, 1, 1},
      {"negative huge speed", -huge, 0.2f, 0, 0.3f, 1, 1},
      {"largest float everywhere", top, top, top, top, top, 1e9},
      {"zero scale", 1, 0, 0, 0.3f, 1, 1},
      {"negative scales", 1, -2, -720, 0.3f, -4, -3},
      {"huge gap", 1, 0.2f, huge, huge, 1, 1},
      {"tiny scale, repeat 1e9", 10, 1e-30f, 0, 0, 0.05f, 1e9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.speed = c.speed;
    s.scale = c.scale;
    s.contentSpin = c.spin;
    s.gap = c.gap;
    s.textScale = c.textScale;
    s.repeat = c.repeat;
    Motion m;
    // L is not const because it is planned again with default settings after the extreme steps.
    Layout L = planFrame(s, true, &strip, false, PictureSource{}, 1920, 1080);
    for (int i = 0; i < 5; ++i) advance(m, L, s, 0.1);
    EXPECT_TRUE(std::isfinite(m.scrollOffset));
    EXPECT_TRUE(std::isfinite(m.bouncePhaseX));
    EXPECT_TRUE(std::isfinite(m.bouncePhaseY));
    EXPECT_TRUE(std::isfinite(m.spinAngle));
    const Uniforms u = makeUniforms(s, L, &strip, PictureSource{}, m);
    EXPECT_TRUE(std::isfinite(u.line[1]));

    const Settings normal;
    L = planFrame(normal, true, &strip, false, PictureSource{}, 1920, 1080);
    const double before = m.scrollOffset;
    // One 0.01 s step under default settings must move the offset and bring its magnitude inside
    // the period, so extreme values do not leave the scroll stuck.
    advance(m, L, normal, 0.01);
    EXPECT_NE(m.scrollOffset, before);
    EXPECT_LT(std::fabs(m.scrollOffset), L.period);
  }
}

TEST(Advance, StepsThatAreNotFiniteAreSkipped) {
  Settings s;
  // A hand-built Layout with only the period and speed set is enough for advance here.
  Layout L;
  L.period = 1.0;
  L.speed = std::numeric_limits<double>::infinity();
  Motion m;
  m.scrollOffset = 0.25;
  // Infinite speed makes the step not finite, so the offset stays at 0.25; with speed 1, the same
  // 0.1 s step takes it to 0.35.
  advance(m, L, s, 0.1);
  EXPECT_EQ(m.scrollOffset, 0.25);
  L.speed = 1.0;
  advance(m, L, s, 0.1);
  EXPECT_NEAR(m.scrollOffset, 0.35, 1e-12);
}

}  // namespace
}  // namespace kes
