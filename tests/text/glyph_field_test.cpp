// The glyph distance field against stb_truetype (its field for TrueType outlines, its
// raster for CFF outlines, whose cubic curves stb's own field leaves out), and against
// the outline of the filled shape where contours overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "stb_truetype.h"
#include "tests/text/font_bytes.h"
#include "tests/text/font_files.h"
#include "text/glyph_field.h"

namespace kes::fonts {
namespace {

struct Font {
  std::vector<uint8_t> bytes;
  stbtt_fontinfo info{};
  bool ok = false;
};

Font fromBytes(std::vector<uint8_t> bytes, int face = 0) {
  Font f;
  f.bytes = std::move(bytes);
  f.ok = !f.bytes.empty() &&
         stbtt_InitFont(&f.info, f.bytes.data(), stbtt_GetFontOffsetForIndex(f.bytes.data(), face));
  return f;
}

Font openFont(const char* relative, int face = 0) { return fromBytes(test::readFont(relative), face); }

int padFor(float size) { return std::max(6, static_cast<int>(std::ceil(0.22f * size))); }

// Printable ASCII plus a few composite glyphs (accents built from references) whose
// parts do not overlap: where they do, stb measures edges that lie inside the shape.
std::vector<int> sampleCodePoints() {
  std::vector<int> cps;
  for (int c = 0x21; c <= 0x7E; ++c) cps.push_back(c);
  for (int c : {0xE9, 0xF1, 0x1EA5}) cps.push_back(c);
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

// Texels that read as lying on an edge (the value says within 3 pixels inside it) while
// no outside texel is near enough for that: the mark of an edge hidden inside the
// filled shape.
int hiddenEdgeTexels(const GlyphField& f, int pad) {
  const float nearEdge = 3.0f;
  int bad = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int v = f.pixels[static_cast<size_t>(y) * f.width + x];
      const float d = static_cast<float>(v - 128) * pad / 128.0f;
      if (v < 128 || d >= nearEdge) continue;
      const int r = static_cast<int>(std::ceil(d + 1.5f));
      bool outsideNear = false;
      for (int dy = -r; dy <= r && !outsideNear; ++dy)
        for (int dx = -r; dx <= r && !outsideNear; ++dx) {
          const int xx = x + dx, yy = y + dy;
          outsideNear = xx < 0 || yy < 0 || xx >= f.width || yy >= f.height ||
                        f.pixels[static_cast<size_t>(yy) * f.width + xx] < 128;
        }
      bad += !outsideNear;
    }
  return bad;
}

int worstDifference(const GlyphField& a, const GlyphField& b) {
  if (a.width != b.width || a.height != b.height || a.x0 != b.x0 || a.y0 != b.y0) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return worst;
}

// A part of a tile is that part of the whole tile, at the tile's edges and past them.
TEST(GlyphField, WindowIsThatPartOfTheTile) {
  const Font font = openFont(test::kDejaVuSans);
  ASSERT_TRUE(font.ok);
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 96.0f);
  const int glyph = stbtt_FindGlyphIndex(&font.info, '&');
  const GlyphField whole = glyphDistanceField(font.info, glyph, scale, 22);
  ASSERT_GT(whole.width, 40);
  const int W = whole.width, H = whole.height;
  const TileWindow windows[] = {
      {0, 0, W, H}, {10, 20, 40, 30}, {-5, -5, 7, 9}, {W - 3, H - 8, W + 50, H + 50},
      {0, H / 2, W, H / 2 + 1}, {W / 2, 0, W / 2 + 1, H},
  };
  for (const TileWindow& w : windows) {
    const GlyphField part = glyphDistanceField(font.info, glyph, scale, 22, w);
    const int x0 = std::max(w.x0, 0), y0 = std::max(w.y0, 0);
    ASSERT_EQ(part.width, std::min(w.x1, W) - x0) << w.x0 << "," << w.y0;
    ASSERT_EQ(part.height, std::min(w.y1, H) - y0);
    EXPECT_EQ(part.x0, whole.x0 + x0);
    EXPECT_EQ(part.y0, whole.y0 + y0);
    int worst = 0;
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x)
        worst = std::max(worst, std::abs(int(part.pixels[static_cast<size_t>(y) * part.width + x]) -
                                         int(whole.pixels[static_cast<size_t>(y + y0) * W + x + x0])));
    EXPECT_LE(worst, 1) << w.x0 << "," << w.y0;
  }
  for (const TileWindow& empty : {TileWindow{5, 5, 5, 9}, TileWindow{W, 0, W + 9, H}, TileWindow{0, -9, W, 0}})
    EXPECT_EQ(glyphDistanceField(font.info, glyph, scale, 22, empty).width, 0);
}

// Contours that overlap, or that enclose nothing, measure like the one outline of the
// shape they fill: glyph by glyph against a hand-made outline of that shape.
TEST(GlyphField, OverlapsAndEmptyContoursMeasureTheFilledShape) {
  using test::Polygon;
  const Polygon square{{100, 100}, {500, 100}, {500, 500}, {100, 500}};
  const Polygon shifted{{300, 300}, {700, 300}, {700, 700}, {300, 700}};
  const Polygon unionOfBoth{{100, 100}, {500, 100}, {500, 300}, {700, 300},
                            {700, 700}, {300, 700}, {300, 500}, {100, 500}};
  const Polygon inner{{200, 200}, {400, 200}, {400, 400}, {200, 400}};  // same turn, inside
  const Polygon twoPoints{{600, 100}, {650, 500}};
  const Polygon onALine{{600, 100}, {620, 300}, {640, 500}};
  const Polygon backAndForth{{600, 100}, {640, 500}, {600, 100}, {640, 500}};
  struct Case {
    const char* name;
    std::vector<Polygon> glyph, expected;
  } cases[] = {
      {"two overlapping squares", {square, shifted}, {unionOfBoth}},
      {"a square inside a square turning the same way", {square, inner}, {square}},
      {"the same square twice", {square, square}, {square}},
      {"two-point contour", {square, twoPoints}, {square}},
      {"contour on a line", {square, onALine}, {square}},
      {"contour back and forth", {square, backAndForth}, {square}},
  };
  for (const auto& c : cases) {
    // Glyph boxes must agree for the tiles to line up: a point-sized guard contour
    // holds every glyph's box at the same corners.
    std::vector<Polygon> got = c.glyph, want = c.expected;
    const Polygon corner0{{0, 0}}, corner1{{800, 800}};
    for (auto* g : {&got, &want}) g->push_back(corner0), g->push_back(corner1);
    const Font font = fromBytes(test::outlineFont({got, want}));
    ASSERT_TRUE(font.ok);
    for (float size : {24.0f, 96.0f}) {
      const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, size);
      const int pad = padFor(size);
      const GlyphField a = glyphDistanceField(font.info, 1, scale, pad);
      const GlyphField b = glyphDistanceField(font.info, 2, scale, pad);
      ASSERT_GT(a.width, 0) << c.name;
      EXPECT_LE(worstDifference(a, b), 1) << c.name << " at " << size;
      EXPECT_EQ(hiddenEdgeTexels(a, pad), 0) << c.name << " at " << size;
    }
  }
}

// Installed fonts: a composite letter whose ring touches the base, and CJK glyphs built
// from overlapping strokes. Glyphs without overlaps pass the same check.
TEST(GlyphField, NoEdgeInsideInstalledGlyphs) {
  struct Case {
    const char* file;
    int face;
    std::vector<int> codePoints;
  } cases[] = {
      {test::kLiberationSans, 0, {0xC5, 0xC7, 0x104}},  // Å Ç Ą
      {test::kWqyMicroHei, 0, {0x5153, 0x65FE, 0x5E55}},
      {test::kDejaVuSans, 0, {'A', 'g', '8', 0xE9}},
  };
  for (const auto& c : cases) {
    const Font font = openFont(c.file, c.face);
    ASSERT_TRUE(font.ok) << c.file;
    for (float size : {48.0f, 96.0f}) {
      const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, size);
      const int pad = padFor(size);
      for (int cp : c.codePoints) {
        const int g = stbtt_FindGlyphIndex(&font.info, cp);
        ASSERT_NE(g, 0) << c.file << " U+" << std::hex << cp;
        const GlyphField f = glyphDistanceField(font.info, g, scale, pad);
        EXPECT_EQ(hiddenEdgeTexels(f, pad), 0) << c.file << " size " << size << " U+" << std::hex << cp;
      }
    }
  }
}

// The check above sees the fault: stb's field measures every contour edge, and its
// Å has a ring edge inside the letter.
TEST(GlyphField, HiddenEdgeCheckRejectsStbFieldOfOverlaps) {
  const Font font = openFont(test::kLiberationSans);
  ASSERT_TRUE(font.ok);
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 96.0f);
  const int pad = padFor(96.0f);
  GlyphField f;
  unsigned char* stbField = stbtt_GetGlyphSDF(&font.info, scale, stbtt_FindGlyphIndex(&font.info, 0xC5),
                                              pad, 128, 128.0f / pad, &f.width, &f.height, &f.x0, &f.y0);
  ASSERT_NE(stbField, nullptr);
  f.pixels.assign(stbField, stbField + f.width * f.height);
  stbtt_FreeSDF(stbField, nullptr);
  EXPECT_GT(hiddenEdgeTexels(f, pad), 5);
}

}  // namespace
}  // namespace kes::fonts
