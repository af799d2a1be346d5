// The glyph distance field against stb_truetype: its field for TrueType outlines, its
// raster for CFF outlines (whose cubic curves stb's own field leaves out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "stb_truetype.h"
#include "tests/text/font_files.h"
#include "text/glyph_field.h"

namespace kes::fonts {
namespace {

struct Font {
  std::vector<uint8_t> bytes;
  stbtt_fontinfo info{};
  bool ok = false;
};

Font openFont(const char* relative) {
  Font f;
  f.bytes = test::readFont(relative);
  f.ok = !f.bytes.empty() &&
         stbtt_InitFont(&f.info, f.bytes.data(), stbtt_GetFontOffsetForIndex(f.bytes.data(), 0));
  return f;
}

int padFor(float size) { return std::max(6, static_cast<int>(std::ceil(0.22f * size))); }

// Printable ASCII plus a few composite glyphs (accents built from references).
std::vector<int> sampleCodePoints() {
  std::vector<int> cps;
  for (int c = 0x21; c <= 0x7E; ++c) cps.push_back(c);
  for (int c : {0xC5, 0xE9, 0xF1, 0x1EA5}) cps.push_back(c);
  return cps;
}

struct Glyph {
  const stbtt_fontinfo* info;
  int cp;
  int index;
};

TEST(GlyphField, MatchesStbFieldOnTrueTypeOutlines) {
  for (const char* file : {test::kDejaVuSans, test::kLiberationSans}) {
    const Font font = openFont(file);
    ASSERT_TRUE(font.ok) << file;
    for (float size : {24.0f, 96.0f}) {
      const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, size);
      const int pad = padFor(size);
      int compared = 0, worst = 0, glyphs = 0;
      for (int cp : sampleCodePoints()) {
        const int g = stbtt_FindGlyphIndex(&font.info, cp);
        if (g == 0) continue;
        int w, h, xo, yo;
        unsigned char* ref = stbtt_GetGlyphSDF(&font.info, scale, g, pad, 128,
                                               128.0f / pad, &w, &h, &xo, &yo);
        const GlyphField ours = glyphDistanceField(font.info, g, scale, pad);
        ASSERT_NE(ref, nullptr) << file << " U+" << std::hex << cp;
        ASSERT_EQ(ours.width, w) << file << " U+" << std::hex << cp;
        ASSERT_EQ(ours.height, h);
        ASSERT_EQ(ours.x0, xo);
        ASSERT_EQ(ours.y0, yo);
        ++glyphs;
        for (int i = 0; i < w * h; ++i) {
          if (ref[i] < 1 || ref[i] > 254) continue;
          const int diff = std::abs(static_cast<int>(ours.pixels[i]) - ref[i]);
          ++compared;
          worst = std::max(worst, diff);
          EXPECT_LE(diff, 2) << file << " size " << size << " U+" << std::hex << cp << std::dec
                             << " at " << i % w << "," << i / w;
        }
        stbtt_FreeSDF(ref, nullptr);
      }
      EXPECT_GT(glyphs, 90);
      EXPECT_GT(compared, glyphs * 100);
      RecordProperty(std::string(file) + "@" + std::to_string(static_cast<int>(size)) + " worst",
                     worst);
    }
  }
}

// Texels where a field thresholded at 128 disagrees with stb's raster thresholded at
// half coverage, outside a one-pixel band along the field's edge.
int rasterMismatches(const stbtt_fontinfo& info, int glyph, float scale, int pad,
                     const unsigned char* field, int w, int h) {
  int rw, rh, rx, ry;
  unsigned char* raster = stbtt_GetGlyphBitmap(&info, scale, scale, glyph, &rw, &rh, &rx, &ry);
  const int band = static_cast<int>(std::ceil(128.0f / pad)) + 1;
  int bad = 0;
  for (int ty = 0; ty < h; ++ty) {
    for (int tx = 0; tx < w; ++tx) {
      const int v = field[ty * w + tx];
      if (std::abs(v - 128) <= band) continue;
      const int x = tx - pad, y = ty - pad;
      const bool rasterInk = raster && x >= 0 && y >= 0 && x < rw && y < rh && raster[y * rw + x] >= 128;
      if ((v >= 128) != rasterInk) ++bad;
    }
  }
  stbtt_FreeBitmap(raster, nullptr);
  return bad;
}

TEST(GlyphField, MatchesStbRasterOnCffOutlines) {
  for (const char* file : {test::kCantarell, test::kCantarellBold}) {
    const Font font = openFont(file);
    ASSERT_TRUE(font.ok) << file;
    ASSERT_TRUE(font.info.cff.size > 0) << file << " has no CFF outlines";
    for (float size : {24.0f, 96.0f}) {
      const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, size);
      const int pad = padFor(size);
      int glyphs = 0;
      for (int cp : sampleCodePoints()) {
        const int g = stbtt_FindGlyphIndex(&font.info, cp);
        if (g == 0) continue;
        const GlyphField ours = glyphDistanceField(font.info, g, scale, pad);
        int bx0, by0, bx1, by1;
        stbtt_GetGlyphBitmapBox(&font.info, g, scale, scale, &bx0, &by0, &bx1, &by1);
        ASSERT_EQ(ours.width, bx1 - bx0 + 2 * pad) << file << " U+" << std::hex << cp;
        ASSERT_EQ(ours.height, by1 - by0 + 2 * pad);
        ASSERT_EQ(ours.x0, bx0 - pad);
        ASSERT_EQ(ours.y0, by0 - pad);
        ++glyphs;
        EXPECT_EQ(rasterMismatches(font.info, g, scale, pad, ours.pixels.data(), ours.width,
                                   ours.height),
                  0)
            << file << " size " << size << " U+" << std::hex << cp;
      }
      EXPECT_GT(glyphs, 90);
    }
  }
}

// The comparison above is strong enough to see the fault it guards against: stb's own
// field of a CFF "R" misses the bowl.
TEST(GlyphField, RasterComparisonRejectsStbFieldOnCff) {
  const Font font = openFont(test::kCantarell);
  ASSERT_TRUE(font.ok);
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 96.0f);
  const int pad = padFor(96.0f);
  const int g = stbtt_FindGlyphIndex(&font.info, 'R');
  int w, h, xo, yo;
  unsigned char* stbField =
      stbtt_GetGlyphSDF(&font.info, scale, g, pad, 128, 128.0f / pad, &w, &h, &xo, &yo);
  ASSERT_NE(stbField, nullptr);
  EXPECT_GT(rasterMismatches(font.info, g, scale, pad, stbField, w, h), 100);
  stbtt_FreeSDF(stbField, nullptr);
}

TEST(GlyphField, GlyphWithoutBoxHasNoTile) {
  const Font font = openFont(test::kDejaVuSans);
  ASSERT_TRUE(font.ok);
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 96.0f);
  const GlyphField space = glyphDistanceField(font.info, stbtt_FindGlyphIndex(&font.info, ' '), scale, 22);
  EXPECT_EQ(space.width, 0);
  EXPECT_TRUE(space.pixels.empty());
  EXPECT_EQ(glyphDistanceField(font.info, stbtt_FindGlyphIndex(&font.info, 'A'), 0.0f, 22).width, 0);
  EXPECT_EQ(glyphDistanceField(font.info, stbtt_FindGlyphIndex(&font.info, 'A'), NAN, 22).width, 0);
}

// Far outside reads 0, deep inside 255, and the encoding is the truncated linear one.
TEST(GlyphField, EncodesDistanceAroundTheEdge) {
  const Font font = openFont(test::kDejaVuSans);
  ASSERT_TRUE(font.ok);
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 96.0f);
  const int pad = 22;
  // "l" is an upright bar: rows through its middle cross it left to right.
  const GlyphField f = glyphDistanceField(font.info, stbtt_FindGlyphIndex(&font.info, 'l'), scale, pad);
  ASSERT_GT(f.width, 0);
  const uint8_t* row = f.pixels.data() + static_cast<size_t>(f.height / 2) * f.width;
  EXPECT_LE(row[0], 3);  // at least pad - 0.5 pixels left of the ink
  int x = 0;
  while (x < f.width && row[x] < 128) ++x;
  ASSERT_LT(x, f.width);
  // One texel further in is about 128 / pad levels higher.
  EXPECT_NEAR(row[x + 1] - row[x], 128.0 / pad, 1.5);
  EXPECT_NEAR(row[x - 1] - row[x], -128.0 / pad, 1.5);
}

}  // namespace
}  // namespace kes::fonts
