// The strip builder: layout facts, texture folding, text handling, a golden strip.
#include "text/strip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fnv.h"
#include "stb_truetype.h"
#include "tests/support/temp_dir.h"
#include "tests/text/font_bytes.h"
#include "tests/text/font_files.h"
#include "text/glyph_field.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace kes::fonts {
namespace {

const Catalogue& dejaVu() {
  static const Catalogue catalogue = [] {
    Face f;
    f.path = test::systemFont(test::kDejaVuSans);
    f.family = "DejaVu Sans";
    f.style = "Book";
    return buildFamilies({f});
  }();
  return catalogue;
}

StripRequest request(const std::string& text, float size = 96.0f, float padRatio = 0.22f) {
  StripRequest r;
  r.text = text;
  r.family = "DejaVu Sans";
  r.size = size;
  r.padRatio = padRatio;
  return r;
}

std::shared_ptr<const Strip> build(const StripRequest& r) {
  auto s = buildStrip(dejaVu(), r);
  EXPECT_TRUE(s->ok) << r.text;
  return s;
}

// Same layout and texels, whatever the request hash.
void expectSameStrip(const Strip& a, const Strip& b, const char* what) {
  EXPECT_EQ(a.stripW, b.stripW) << what;
  EXPECT_EQ(a.stripH, b.stripH) << what;
  EXPECT_EQ(a.pad, b.pad) << what;
  EXPECT_EQ(a.glyphX, b.glyphX) << what;
  EXPECT_EQ(a.ink, b.ink) << what;
  EXPECT_TRUE(a.pixels == b.pixels) << what;
}

TEST(StripBuild, EmptyTextIsOneSpace) {
  const auto s = build(request(""));
  const float spaceAdvance = 651.0f * 96.0f / 2048.0f;  // DejaVu Sans space: 651 of 2048 units
  EXPECT_EQ(s->pad, 22.0f);
  EXPECT_FLOAT_EQ(s->advance, spaceAdvance);
  ASSERT_EQ(s->glyphX.size(), 2u);
  EXPECT_FLOAT_EQ(s->glyphX[1], spaceAdvance);
  EXPECT_EQ(s->stripW, static_cast<int>(std::ceil(spaceAdvance + 44)));
  EXPECT_FLOAT_EQ(s->ink[0], 22.0f);
  EXPECT_FLOAT_EQ(s->ink[1], spaceAdvance + 22.0f);
  EXPECT_FLOAT_EQ(s->ink[2], 22.0f);
  EXPECT_FLOAT_EQ(s->ink[3], 22.0f + s->ascent - s->descent);
  EXPECT_EQ(s->fontName, "DejaVu Sans Book");
  for (uint8_t v : s->pixels) ASSERT_EQ(v, 0);
  expectSameStrip(*s, *build(request(" ")), "empty vs space");
}

TEST(StripBuild, SizeAndPadAreClamped) {
  struct BuiltAs {
    float size, ratio;
  };
  struct Case {
    const char* name;
    float size, ratio;  // asked
    float pad;
    std::optional<BuiltAs> as;  // the request it must equal, when clamped
  } cases[] = {
      {"size 4 as 8", 4, 0.22f, 6, BuiltAs{8, 0.22f}},
      {"size 1000 as 256", 1000, 0.22f, 57, BuiltAs{256, 0.22f}},
      {"size NaN as 8", NAN, 0.22f, 6, BuiltAs{8, 0.22f}},
      {"ratio 0.9 as 0.5", 96, 0.9f, 48, BuiltAs{96, 0.5f}},
      {"ratio 0.01 as 0.06", 96, 0.01f, 6, BuiltAs{96, 0.06f}},
      {"ratio NaN as 0.06", 96, NAN, 6, BuiltAs{96, 0.06f}},
      {"pad at least 6", 8, 0.06f, 6, std::nullopt},
      {"pad 22 at 96: the ceiling of 21.12", 96, 0.22f, 22, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto asked = build(request("Hx", c.size, c.ratio));
    EXPECT_EQ(asked->pad, c.pad) << c.name;
    if (c.as) expectSameStrip(*asked, *build(request("Hx", c.as->size, c.as->ratio)), c.name);
  }
}

TEST(StripTexture, FoldsLinesWiderThan4096) {
  struct Case {
    int lineW, stripW, stripH, pad;
    int texW, texH, seg, rows, margin;
  } cases[] = {
      {4096, 4096, 100, 22, 4096, 100, 4096, 1, 0},
      // Folded bands are 32-row multiples with at least 48 blank rows under the line.
      {4097, 4097, 100, 22, 4096, 320, 4044, 2, 26},
      {10000, 10000, 100, 22, 4096, 480, 4044, 3, 26},
      {10000, 10000, 112, 22, 4096, 480, 4044, 3, 26},
      {10000, 10000, 113, 22, 4096, 576, 4044, 3, 26},
      {3, 4, 4, 6, 4, 4, 4, 1, 0},
      {9000, 9000, 50, 128, 4096, 384, 3832, 3, 132},
  };
  for (const auto& c : cases) {
    Strip s;
    s.stripW = c.stripW;
    s.stripH = c.stripH;
    s.pad = static_cast<float>(c.pad);
    layoutStripTexture(s, c.lineW);
    EXPECT_EQ(s.texW, c.texW) << c.lineW;
    EXPECT_EQ(s.texH, c.texH) << c.lineW;
    EXPECT_EQ(s.seg, c.seg) << c.lineW;
    EXPECT_EQ(s.rows, c.rows) << c.lineW;
    EXPECT_EQ(s.margin, c.margin) << c.lineW;
    EXPECT_EQ(s.pixels.size(), static_cast<size_t>(c.texW) * c.texH);
  }
}

// Every canvas texel lands in its own band and in the margins of its neighbours.
TEST(StripTexture, BandsHoldTheirColumnsAndMargins) {
  Strip s;
  s.stripW = 10000;
  s.stripH = 3;
  s.pad = 22;
  layoutStripTexture(s, 10000);
  auto value = [](int column, int y) { return static_cast<uint8_t>(1 + (column * 7 + y) % 250); };
  std::vector<uint8_t> row(10000);
  for (int y = 0; y < 3; ++y) {
    for (int c = 0; c < 10000; ++c) row[c] = value(c, y);
    // In pieces, as tiles arrive, the first hanging over the left end of the canvas.
    std::vector<uint8_t> first(1000, 0xEE);
    std::copy(row.begin(), row.begin() + 950, first.begin() + 50);
    mergeCanvasRow(s, -50, y, first.data(), 1000);
    mergeCanvasRow(s, 950, y, row.data() + 950, 9050);
    mergeCanvasRow(s, 9990, y, row.data() + 9990, 10);  // merging again changes nothing
  }
  // Three canvas rows, then the blank rows that keep the bands apart.
  ASSERT_EQ(s.stripH, 64);
  auto tex = [&](int tx, int band, int y) {
    return s.pixels[(static_cast<size_t>(band) * s.stripH + y) * 4096 + tx];
  };
  EXPECT_EQ(tex(0, 1, 0), value(4018, 0));
  EXPECT_EQ(tex(4095, 1, 0), value(8113, 0));
  EXPECT_EQ(tex(26, 1, 2), value(4044, 2));
  EXPECT_EQ(tex(4069, 1, 2), value(8087, 2));
  EXPECT_EQ(tex(0, 2, 1), value(8062, 1));
  EXPECT_EQ(tex(1937, 2, 1), value(9999, 1));
  EXPECT_EQ(tex(1938, 2, 1), 0);
  EXPECT_EQ(tex(25, 0, 0), 0);  // left of the canvas
  EXPECT_EQ(tex(26, 0, 0), value(0, 0));
  int wrong = 0;
  for (int band = 0; band < 3; ++band)
    for (int y = 0; y < s.stripH; ++y)
      for (int tx = 0; tx < 4096; ++tx) {
        const int c = band * 4044 - 26 + tx;
        const uint8_t want = (y < 3 && c >= 0 && c < 10000) ? value(c, y) : 0;
        wrong += tex(tx, band, y) != want;
      }
  EXPECT_EQ(wrong, 0);
}

TEST(StripBuild, LongLineFoldsWithPadMargins) {
  const auto s = build(request(std::string(200, 'W')));
  EXPECT_GT(s->stripW, 4096);
  EXPECT_EQ(s->texW, 4096);
  EXPECT_EQ(s->seg, 4044);
  EXPECT_EQ(s->margin, 26);
  EXPECT_EQ(s->rows, (s->stripW + 4043) / 4044);
  EXPECT_EQ(s->texH, s->rows * s->stripH);
}

TEST(StripBuild, TextIsCutAndControlsAreSpaces) {
  // 2500 code points (some of two bytes) are cut to 2000 before layout.
  std::string long2500;
  for (int i = 0; i < 2500; ++i) long2500 += (i % 2) ? "a" : "\xC3\xA9";
  EXPECT_EQ(build(request(long2500, 8))->glyphX.size(), 2001u);
  std::string exact2000;
  for (int i = 0; i < 2000; ++i) exact2000 += (i % 2) ? "a" : "\xC3\xA9";
  expectSameStrip(*build(request(long2500, 8)), *build(request(exact2000, 8)), "cut at 2000");

  expectSameStrip(*build(request("a\tb")), *build(request("a b")), "tab");
  expectSameStrip(*build(request("a\nb")), *build(request("a b")), "line feed");
  expectSameStrip(*build(request(std::string("a\0b", 3))), *build(request("a b")), "NUL");
  expectSameStrip(*build(request("a\x7F" "b")), *build(request("a b")), "DEL");
}

TEST(StripBuild, CombiningMarksCompose) {
  expectSameStrip(*build(request("e\xCC\x81")), *build(request("\xC3\xA9")), "e + acute");
  // Greek alpha + acute (outside the composition table) still finds the font's
  // precomposed letter: the shaper composes what the font has.
  expectSameStrip(*build(request("\xCE\xB1\xCC\x81")), *build(request("\xCE\xAC")), "alpha + acute");
  // Marks are composed before the text is cut to 2000 code points: 4000 in, 2000 out.
  std::string decomposed;
  for (int i = 0; i < 2000; ++i) decomposed += "e\xCC\x81";
  std::string composed;
  for (int i = 0; i < 2000; ++i) composed += "\xC3\xA9";
  const auto s = build(request(decomposed, 8));
  EXPECT_EQ(s->glyphX.size(), 2001u);
  expectSameStrip(*s, *build(request(composed, 8)), "2000 composed letters");
}

// A line that starts with a letter whose ink lies left of its pen origin: the inset
// makes room for it, so the ink starts at the pad.
TEST(StripBuild, InkLeftOfThePenMovesTheInset) {
  const auto s = build(request("jump"));
  std::vector<uint8_t> bytes = test::readFont(test::kDejaVuSans);
  stbtt_fontinfo info;
  ASSERT_TRUE(stbtt_InitFont(&info, bytes.data(), 0));
  int x0, y0, x1, y1;
  stbtt_GetGlyphBitmapBox(&info, stbtt_FindGlyphIndex(&info, 'j'), 96.0f / 2048.0f, 96.0f / 2048.0f,
                          &x0, &y0, &x1, &y1);
  ASSERT_LT(x0, 0) << "DejaVu Sans j hangs left of its origin";
  EXPECT_FLOAT_EQ(s->inset, s->pad - static_cast<float>(x0));
  EXPECT_FLOAT_EQ(s->ink[0], s->pad);
  // The pad room left of the ink is all there: the first column reads far outside.
  int firstInk = s->stripW;
  for (int y = 0; y < s->stripH; ++y) {
    const uint8_t* row = s->pixels.data() + static_cast<size_t>(y) * s->stripW;
    EXPECT_LE(row[0], 10) << "row " << y;
    for (int x = 0; x < s->stripW; ++x)
      if (row[x] >= 128) firstInk = std::min(firstInk, x);
  }
  EXPECT_NEAR(firstInk, s->pad, 1.0);
}

// A primary font and the fallback that draws what it lacks.
Catalogue withFallback(const std::string& primaryPath, const std::string& family) {
  Face primary;
  primary.path = primaryPath;
  primary.family = family;
  primary.style = "Regular";
  Face fallback;
  fallback.path = test::systemFont(test::kDejaVuSans);
  fallback.family = "DejaVu Sans";
  fallback.style = "Book";
  return buildFamilies({primary, fallback});
}

float advancePixels(const char* file, int codePoint, float size) {
  std::vector<uint8_t> bytes = test::readFont(file);
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, bytes.data(), 0)) return -1;
  int advance, lsb;
  stbtt_GetGlyphHMetrics(&info, stbtt_FindGlyphIndex(&info, codePoint), &advance, &lsb);
  return static_cast<float>(advance) * stbtt_ScaleForMappingEmToPixels(&info, size);
}

// Cantarell lacks U+01EC; DejaVu Sans draws it. DejaVu's kerning table has a value for
// Cantarell's glyph number of D followed by DejaVu's U+01EC, which must not apply: the
// numbers come from different fonts. Each glyph moves the pen at its own font's scale.
TEST(StripBuild, KerningOnlyWithinOneFont) {
  const Catalogue fonts = withFallback(test::systemFont(test::kCantarell), "Cantarell");
  StripRequest r = request("D\xC7\xAC" "D");
  r.family = "Cantarell";
  const auto s = buildStrip(fonts, r);
  ASSERT_TRUE(s->ok);
  ASSERT_EQ(s->glyphX.size(), 4u);
  const float d = advancePixels(test::kCantarell, 'D', 96), o = advancePixels(test::kDejaVuSans, 0x1EC, 96);
  EXPECT_FLOAT_EQ(s->glyphX[1], d);
  EXPECT_FLOAT_EQ(s->glyphX[2], d + o);
  EXPECT_FLOAT_EQ(s->glyphX[3], d + o + d);
}

// A fallback glyph that reaches above the primary font's ascent by more than the pad is
// cut at the strip top; the strip keeps the primary font's height.
TEST(StripBuild, TallFallbackGlyphIsClippedAtTheTop) {
  test::TempDir tmp;
  const std::string path = tmp.file("short.ttf");
  {
    // Ascent 0.8 em; 'A' is a block from the baseline to 0.7 em.
    const test::Bytes font = test::outlineFont({{{{100, 0}, {600, 0}, {600, 700}, {100, 700}}}});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(font.data()),
                                                static_cast<std::streamsize>(font.size()));
  }
  const Catalogue fonts = withFallback(path, "Short");
  StripRequest r = request("A\xC7\xBA", 96, 0.06f);  // A, then A with ring and acute
  r.family = "Short";
  const auto s = buildStrip(fonts, r);
  ASSERT_TRUE(s->ok);
  EXPECT_FLOAT_EQ(s->ascent, 76.8f);
  EXPECT_EQ(s->pad, 6.0f);
  EXPECT_EQ(s->stripH, static_cast<int>(std::ceil(double(s->ascent) - s->descent + 2 * s->pad)));
  EXPECT_LE(s->stripH, 109);  // 76.8 + 19.2 + 2 x 6, rounded up
  EXPECT_LT(s->ink[2], 0.0f) << "the ink box reaches above the strip";
  // The tall glyph's ink runs through the top row; the primary block's does not.
  const int blockRight = static_cast<int>(s->inset + 0.6f * 96);
  int topInk = 0;
  for (int x = 0; x < s->stripW; ++x) {
    if (s->pixels[static_cast<size_t>(x)] < 128) continue;
    EXPECT_GT(x, blockRight);
    ++topInk;
  }
  EXPECT_GT(topInk, 2);
  // The block itself sits on the baseline at its own place.
  const int blockRow = static_cast<int>(s->baseline) - 20;
  EXPECT_EQ(s->pixels[static_cast<size_t>(blockRow) * s->stripW + static_cast<int>(s->inset + 0.35f * 96)], 255);
}

TEST(StripBuild, StackedLettersShareOneCentredColumn) {
  StripRequest r = request("iWl.");
  r.stacked = true;
  const auto s = build(r);
  const float step = 0.92f * (s->ascent - s->descent);
  EXPECT_TRUE(s->glyphX.empty());
  EXPECT_FLOAT_EQ(s->advance, 4 * step);
  EXPECT_EQ(s->inset, s->pad);
  EXPECT_EQ(s->stripH, static_cast<int>(std::ceil(s->ascent - s->descent + 3 * step + 2 * s->pad)));
  // The column is as wide as the widest advance (W's), and every letter's ink is centred
  // in it.
  const float wAdvance = 2025.0f * 96.0f / 2048.0f;  // DejaVu Sans W: 2025 of 2048 units
  EXPECT_EQ(s->stripW, static_cast<int>(std::ceil(wAdvance + 2 * s->pad)));
  for (int i = 0; i < 4; ++i) {
    const int top = static_cast<int>(s->pad + i * step), bottom = static_cast<int>(s->baseline + i * step);
    int left = s->stripW, right = -1;
    for (int y = top; y <= bottom; ++y)
      for (int x = 0; x < s->stripW; ++x)
        if (s->pixels[static_cast<size_t>(y) * s->stripW + x] >= 128) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, 0) << "letter " << i;
    EXPECT_NEAR((left + right + 1) / 2.0, s->stripW / 2.0, 1.5) << "letter " << i;
  }
}

// Overlapping glyphs: the larger distance value wins in the overlap, never a sum.
TEST(StripBuild, OverlappingGlyphsTakeTheMaximum) {
  const auto one = build(request("O"));
  StripRequest r = request("OO");
  r.letterSpacing = -0.3f;  // pulls the second O into the first
  const auto two = build(r);
  ASSERT_EQ(one->stripH, two->stripH);
  const int p0 = static_cast<int>(std::floor(one->inset + 0.5f));
  const int q0 = static_cast<int>(std::floor(two->inset + two->glyphX[0] + 0.5f));
  const int q1 = static_cast<int>(std::floor(two->inset + two->glyphX[1] + 0.5f));
  ASSERT_LT(q1 - q0, one->ink[1] - one->ink[0]) << "the O's must overlap";
  // The pen ends left of the ink's right edge: the ink sets the width.
  EXPECT_LT(two->inset + two->advance, two->ink[1]);
  EXPECT_EQ(two->stripW, static_cast<int>(std::ceil(two->ink[1] + two->pad)));
  auto at = [&](int x, int y) {
    return (x >= 0 && x < one->stripW) ? one->pixels[static_cast<size_t>(y) * one->stripW + x] : uint8_t(0);
  };
  int wrong = 0, overlapInside = 0;
  for (int y = 0; y < two->stripH; ++y)
    for (int x = 0; x < two->stripW; ++x) {
      const uint8_t a = at(x - q0 + p0, y), b = at(x - q1 + p0, y);
      wrong += two->pixels[static_cast<size_t>(y) * two->stripW + x] != std::max(a, b);
      overlapInside += a > 128 && b > 128;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(overlapInside, 0);
}

TEST(StripBuild, NoFontNoStrip) {
  const Catalogue empty;
  const auto s = buildStrip(empty, request("Hello"));
  EXPECT_FALSE(s->ok);
  EXPECT_EQ(s->hash, requestHash(request("Hello")));
  EXPECT_EQ(s->rows, 1);
  EXPECT_EQ(s->texW, 0);
  EXPECT_TRUE(s->pixels.empty());
  EXPECT_TRUE(s->fontName.empty());
}

// A long line at a large size would need a texture taller than GL guarantees: it is
// built at the largest size that fits.
TEST(StripBuild, OversizeLineIsBuiltSmaller) {
  std::string text;
  while (text.size() < 2000) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(2000);
  const auto s = build(request(text, 256));
  EXPECT_LE(s->texH, kMaxStripTextureHeight);
  EXPECT_LT(s->pad, 57.0f);  // pad follows the smaller size
  // One size larger would not have fitted: asking for it shrinks to the same strip.
  const float built = std::round(s->ascent / (1901.0f / 2048.0f));  // DejaVu ascent: 1901 units
  EXPECT_LT(built, 256.0f);
  expectSameStrip(*s, *build(request(text, built + 1)), "one size larger");
  const auto asked = build(request(text, built));
  expectSameStrip(*s, *asked, "the size it was built at");

  // A stacked line at the smallest size that still cannot fit fails cleanly.
  StripRequest tall = request(std::string(2000, 'x'), 8);
  tall.stacked = true;
  const auto t = buildStrip(dejaVu(), tall);
  EXPECT_FALSE(t->ok);
  EXPECT_TRUE(t->pixels.empty());
}

// A damaged glyph 30 em tall and wide: only what lands on the canvas is computed, and
// that part is right (inside reads inside, the left edge sits where the box begins).
TEST(StripBuild, HugeGlyphIsDrawnWhereItLands) {
  test::TempDir tmp;
  const std::string path = tmp.file("huge.ttf");
  {
    const test::Bytes font = test::outlineFont({{{{0, -15000}, {30000, -15000}, {30000, 15000}, {0, 15000}}}});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(font.data()),
                                                static_cast<std::streamsize>(font.size()));
  }
  Face face;
  face.path = path;
  face.family = "Huge";
  face.style = "Regular";
  StripRequest r = request("A", 96);
  r.family = "Huge";
  const auto s = buildStrip(buildFamilies({face}), r);
  ASSERT_TRUE(s->ok);
  EXPECT_EQ(s->stripW, static_cast<int>(std::ceil(30 * 96 + 2 * s->pad)));
  EXPECT_EQ(s->rows, 1);
  // Left of the box far outside, at its edge 128, one pad in and beyond fully inside.
  for (int y : {0, s->stripH / 2, s->stripH - 1}) {
    const uint8_t* row = s->pixels.data() + static_cast<size_t>(y) * s->texW;
    EXPECT_LE(row[0], 3) << y;  // pad - 0.5 pixels outside
    EXPECT_NEAR(row[static_cast<int>(s->pad)], 128, 3) << y;
    EXPECT_EQ(row[2 * static_cast<int>(s->pad) + 1], 255) << y;
    EXPECT_EQ(row[s->stripW / 2], 255) << y;
  }
}

// A fixed line in DejaVu Sans at size 96: pinned metrics and texels. On a mismatch the
// strip is written next to the test so that a person can look at it.
TEST(StripBuild, GoldenStrip) {
  StripRequest r = request("Wordloop AVATAR fi \xC3\xA9\xCC\x82 \xE2\x82\xAC 0123");
  const auto s = build(r);
  const uint64_t pixelHash = fnv1aBytes(s->pixels.data(), s->pixels.size());
  std::printf("golden: %dx%d tex %dx%d pad %g base %.4f asc %.4f desc %.4f adv %.4f inset %.4f "
              "ink %.4f %.4f %.4f %.4f hash %016llx\n",
              s->stripW, s->stripH, s->texW, s->texH, s->pad, s->baseline, s->ascent, s->descent,
              s->advance, s->inset, s->ink[0], s->ink[1], s->ink[2], s->ink[3],
              static_cast<unsigned long long>(pixelHash));
  EXPECT_EQ(s->stripW, 1435);
  EXPECT_EQ(s->stripH, 156);
  EXPECT_EQ(s->texW, 1435);
  EXPECT_EQ(s->texH, 156);
  EXPECT_EQ(s->rows, 1);
  EXPECT_EQ(s->pad, 22.0f);
  EXPECT_NEAR(s->baseline, 111.1094f, 1e-3f);
  EXPECT_NEAR(s->ascent, 89.1094f, 1e-3f);
  EXPECT_NEAR(s->descent, -22.6406f, 1e-3f);
  EXPECT_NEAR(s->advance, 1390.1719f, 1e-3f);
  EXPECT_NEAR(s->inset, 22.0f, 1e-3f);
  EXPECT_NEAR(s->ink[0], 25.0f, 1e-3f);
  EXPECT_NEAR(s->ink[1], 1405.0938f, 1e-3f);
  EXPECT_NEAR(s->ink[2], 34.1094f, 1e-3f);
  EXPECT_NEAR(s->ink[3], 131.1094f, 1e-3f);
  // 28 code points, 27 glyphs: "fi" is one ligature; the circumflex stays a mark of its own,
  // placed over the e-acute by the font's mark positioning.
  EXPECT_EQ(s->glyphX.size(), 28u);
  EXPECT_EQ(pixelHash, 0xdb0f2f1cd51cfb71ull);
  if (HasFailure()) {
    const std::string path = "strip_golden_actual.png";
    stbi_write_png(path.c_str(), s->texW, s->texH, 1, s->pixels.data(), s->texW);
    std::printf("golden strip written to %s\n", path.c_str());
  }
}

// ---- Magnified requests ----

StripRequest magnified(const std::string& text, bool stacked = false) {
  StripRequest r = request(text, 256.0f);
  r.magnified = true;
  r.stacked = stacked;
  return r;
}

// Which lines get the multi-channel field, and that it never takes more than twice the
// bytes of the one-byte strip the same text gets unmagnified; the rest keep that strip
// texel for texel.
TEST(StripBuildMagnified, KindAndBytesPerLine) {
  struct Case {
    const char* name;
    std::string text;
    bool stacked;
    bool multi;
  } cases[] = {
      {"one word", "Kestrune", false, true},
      {"forty characters", "The quick brown fox jumps over the lazy", false, true},
      {"one narrow letter", "i", false, true},
      {"boxes for characters no font draws", "A\xEE\x80\x80\xEE\x80\x81Z", false, true},
      {"a few stacked letters", "WORD", true, true},
      {"a line that folds", std::string(120, 'W'), false, false},
      {"many stacked letters", std::string(60, 'X'), true, false},
  };
  for (const Case& c : cases) {
    StripRequest plain = magnified(c.text, c.stacked);
    plain.magnified = false;
    // The renderer's limit for stacked letters.
    if (c.stacked) plain.size = std::min(256.0f, std::max(4096.0f / (1.25f * float(c.text.size()) + 0.6f), 24.0f));
    StripRequest big = plain;
    big.magnified = true;
    const auto a = build(plain), b = build(big);
    EXPECT_EQ(b->multiChannel, c.multi) << c.name;
    EXPECT_NE(a->hash, b->hash) << c.name;
    const size_t bytesA = a->pixels.size() + a->multi.size() * 2;
    const size_t bytesB = b->pixels.size() + b->multi.size() * 2;
    EXPECT_LE(bytesB, 2 * bytesA) << c.name;
    if (c.multi) {
      EXPECT_TRUE(b->pixels.empty()) << c.name;
      EXPECT_EQ(b->multi.size(), size_t(b->texW) * b->texH * 4) << c.name;
      EXPECT_EQ(b->rows, 1);
      EXPECT_EQ(b->channelRange, kMultiChannelRange);
    } else {
      expectSameStrip(*a, *b, c.name);
    }
  }
}

// The multi-channel strip lays the line out as a one-byte strip at its size would:
// same canvas, and alpha says inside wherever that strip does, away from the edges
// (overlapping letters included).
TEST(StripBuildMagnified, AlphaAgreesWithTheOneByteStripOfItsSize) {
  for (const char* text : {"Kestrune", "fi AV T.", "W\xCC\x8A\xCC\x81"}) {
    const auto multi = build(magnified(text));
    ASSERT_TRUE(multi->multiChannel) << text;
    StripRequest same = request(text, 256.0f * 0.48f);
    const auto plain = build(same);
    ASSERT_EQ(plain->stripW, multi->stripW) << text;
    ASSERT_EQ(plain->stripH, multi->stripH) << text;
    EXPECT_EQ(plain->glyphX, multi->glyphX);
    EXPECT_EQ(plain->ink, multi->ink);
    int bad = 0, ink = 0;
    for (size_t i = 0; i < plain->pixels.size(); ++i) {
      const int v = plain->pixels[i];
      const int alpha = multi->multi[i * 4 + 3];
      ink += v >= 128;
      if (std::abs(v - 128) <= 8) continue;  // within about two texels of an edge
      bad += (v >= 128) != (alpha >= 32768);
    }
    EXPECT_GT(ink, 1000) << text;
    EXPECT_EQ(bad, 0) << text;
  }
}

// ---- Runs where the line can show anything ----

namespace runs {

// Along the runs' axis: whether some texel of that canvas column (or row) is inside a
// letter, and whether some texel is not blank (the field can draw there). Band r of a
// folded strip holds canvas columns from r * seg - margin.
struct Lines {
  std::vector<bool> inked, drawing;
};
Lines linesOf(const Strip& s) {
  const size_t n = size_t(s.runsDown ? s.stripH : s.stripW);
  Lines lines{std::vector<bool>(n, false), std::vector<bool>(n, false)};
  for (int r = 0; r < s.rows; ++r)
    for (int y = 0; y < s.stripH; ++y)
      for (int lx = 0; lx < s.texW; ++lx) {
        const long long c = static_cast<long long>(r) * s.seg - s.margin + lx;
        if (c < 0 || c >= s.stripW) continue;
        const size_t at = (static_cast<size_t>(r) * s.stripH + y) * s.texW + lx;
        const size_t line = size_t(s.runsDown ? y : c);
        if (s.multiChannel) {
          const uint16_t* t = &s.multi[at * 4];
          if (t[0] | t[1] | t[2] | t[3]) lines.drawing[line] = true;
          if (t[3] >= 32768) lines.inked[line] = true;
        } else {
          if (s.pixels[at] != 0) lines.drawing[line] = true;
          if (s.pixels[at] >= 128) lines.inked[line] = true;
        }
      }
  return lines;
}

// Runs are ascending, apart by at least the gap; every inked texel lies in a run and every
// texel that can draw within the pad of one; each run begins and ends at ink.
TEST(StripRuns, CoverTheInkAndTheFieldWithinThePad) {
  struct Case {
    const char* name;
    StripRequest request;
    bool multi;
    size_t fewestRuns;
  };
  auto spaced = [](const char* text, float spacing) {
    StripRequest r = request(text);
    r.letterSpacing = spacing;
    return r;
  };
  auto stacked = [](StripRequest r) {
    r.stacked = true;
    return r;
  };
  std::string longLine;
  for (int i = 0; i < 40; ++i) longLine += "Kestrune ";
  const Case cases[] = {
      {"words", request("Wide gaps in    text"), false, 4},
      {"letters pulled together", spaced("AVATAR   AVA", -0.15f), false, 2},
      {"letters pushed apart", spaced("il|W.", 1.5f), false, 5},
      {"wide pad", request("A B", 96.0f, 0.5f), false, 2},
      {"stacked letters with a space", stacked(request("A B.")), false, 3},
      {"folded long line", request(longLine), false, 40},
      {"multi-channel", magnified("Two words"), true, 2},
      {"multi-channel stacked", magnified("AB C", true), true, 2},
  };
  for (const Case& c : cases) {
    const auto s = build(c.request);
    ASSERT_EQ(s->multiChannel, c.multi) << c.name;
    EXPECT_EQ(s->runsDown, c.request.stacked) << c.name;
    const Lines lines = linesOf(*s);
    const int extent = int(lines.inked.size());
    const int pad = int(s->pad);
    ASSERT_GE(s->runs.size(), c.fewestRuns) << c.name;
    std::vector<bool> inRun(lines.inked.size(), false), inReach(lines.inked.size(), false);
    const auto inkNear = [&](int from, int to) {
      for (int i = std::max(from, 0); i < std::min(to, extent); ++i)
        if (lines.inked[size_t(i)]) return true;
      return false;
    };
    for (size_t k = 0; k < s->runs.size(); ++k) {
      const Strip::Run& r = s->runs[k];
      ASSERT_LT(r.begin, r.end) << c.name;
      ASSERT_GE(r.begin, 0) << c.name;
      ASSERT_LE(r.end, extent) << c.name;
      if (k > 0) {
        EXPECT_GE(r.begin - s->runs[k - 1].end, Strip::kRunGap) << c.name << " run " << k;
      }
      for (int i = r.begin; i < r.end; ++i) inRun[size_t(i)] = true;
      for (int i = std::max(r.begin - pad, 0); i < std::min(r.end + pad, extent); ++i)
        inReach[size_t(i)] = true;
      EXPECT_TRUE(inkNear(r.begin, r.begin + 3)) << c.name << " run " << k << " begin";
      EXPECT_TRUE(inkNear(r.end - 3, r.end)) << c.name << " run " << k << " end";
    }
    int inkMissed = 0, fieldMissed = 0, first = -1;
    for (int i = 0; i < extent; ++i) {
      if (lines.inked[size_t(i)] && !inRun[size_t(i)]) ++inkMissed, first = first < 0 ? i : first;
      if (lines.drawing[size_t(i)] && !inReach[size_t(i)]) ++fieldMissed, first = first < 0 ? i : first;
    }
    EXPECT_EQ(inkMissed, 0) << c.name << ": first line missed " << first;
    EXPECT_EQ(fieldMissed, 0) << c.name << ": first line missed " << first;
  }
}

}  // namespace runs

}  // namespace
}  // namespace kes::fonts
