// The multi-channel glyph field, reconstructed as the shader does (bilinear in float,
// median of red, green and blue) and compared with the exact outline: sharp corners and
// notches when magnified, exact distances, and inside or outside on tricky outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stb_truetype.h"
#include "tests/text/font_bytes.h"
#include "tests/text/font_files.h"
#include "text/glyph_field.h"

namespace kes::fonts {
namespace {

using test::Polygon;

struct Font {
  std::vector<uint8_t> bytes;
  stbtt_fontinfo info{};
  bool ok = false;
};

Font fromBytes(std::vector<uint8_t> bytes) {
  Font f;
  f.bytes = std::move(bytes);
  f.ok = !f.bytes.empty() && stbtt_InitFont(&f.info, f.bytes.data(), stbtt_GetFontOffsetForIndex(f.bytes.data(), 0));
  return f;
}

constexpr TileWindow kWhole{0, 0, 1 << 30, 1 << 30};
constexpr float kSize = 100.0f;  // 1000 units per em: 0.1 texel per unit
constexpr int kPad = 22;

struct Pt {
  double x, y;
};
using Outline = std::vector<std::vector<Pt>>;

// Font units (y up) to the tile's texels (y down).
Outline inTile(const std::vector<Polygon>& polys, const MultiField& f, double scale) {
  Outline o;
  for (const Polygon& p : polys) {
    std::vector<Pt> c;
    for (auto [x, y] : p) c.push_back({x * scale - f.x0, -y * scale - f.y0});
    o.push_back(c);
  }
  return o;
}

double segDistance(Pt p, Pt a, Pt b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  const double t = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Exact signed distance, positive inside under the non-zero rule.
double signedDistance(const Outline& o, Pt p) {
  double best = 1e30;
  int winding = 0;
  for (const auto& c : o) {
    for (size_t i = 0; i < c.size(); ++i) {
      const Pt a = c[i], b = c[(i + 1) % c.size()];
      best = std::min(best, segDistance(p, a, b));
      if ((a.y <= p.y) != (b.y <= p.y)) {
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) winding += b.y > a.y ? 1 : -1;
      }
    }
  }
  return winding != 0 ? best : -best;
}

struct Sample {
  double median, alpha;  // texels, positive inside
};

// What the shader reads at (x, y) in texels: four texels fetched and mixed in float.
Sample reconstruct(const MultiField& f, double x, double y, double pad) {
  const double qx = x - 0.5, qy = y - 0.5;
  const int ix = static_cast<int>(std::floor(qx)), iy = static_cast<int>(std::floor(qy));
  const double fx = qx - ix, fy = qy - iy;
  double ch[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    auto at = [&](int tx, int ty) {
      tx = std::clamp(tx, 0, f.width - 1);
      ty = std::clamp(ty, 0, f.height - 1);
      return static_cast<double>(f.texels[(static_cast<size_t>(ty) * f.width + tx) * 4 + k]);
    };
    const double top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
    const double bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
    ch[k] = (top * (1 - fy) + bottom * fy - 32768.0) / 32768.0;
  }
  const double med = std::max(std::min(ch[0], ch[1]), std::min(std::max(ch[0], ch[1]), ch[2]));
  return {med * kMultiChannelRange, ch[3] * pad};
}

MultiField fieldOf(const Font& font, int glyph, float size, int pad) {
  return glyphMultiChannelField(font.info, glyph, stbtt_ScaleForMappingEmToPixels(&font.info, size), pad, kWhole);
}

// Points on an 8-per-texel grid (an 8x magnification) whose side of the outline the
// reconstruction gets wrong, among those farther than `tolerance` texels from it and
// near enough for the median to be read (the shader reads alpha beyond).
struct Misread {
  int median = 0, alpha = 0, checked = 0;
};
Misread misreadPoints(const MultiField& f, const Outline& exact, double tolerance) {
  Misread m;
  for (int y = 0; y < f.height * 8; ++y) {
    for (int x = 0; x < f.width * 8; ++x) {
      const Pt p{(x + 0.5) / 8.0, (y + 0.5) / 8.0};
      const double d = signedDistance(exact, p);
      if (std::abs(d) <= tolerance || std::abs(d) > 1.5) continue;
      const Sample s = reconstruct(f, p.x, p.y, kPad);
      ++m.checked;
      m.median += (s.median > 0) != (d > 0);
      m.alpha += (s.alpha > 0) != (d > 0);
    }
  }
  return m;
}

// A square corner and acute notches stay sharp magnified 8 times; the true distance
// alone rounds every one of them (what single-channel fields do), which shows the check
// can see the fault.
TEST(GlyphMultiField, CornersAndNotchesStaySharpMagnified) {
  struct Case {
    const char* name;
    std::vector<Polygon> outline;
  } cases[] = {
      {"square", {{{100, 100}, {500, 100}, {500, 500}, {100, 500}}}},
      {"tilted square", {{{300, 80}, {520, 300}, {300, 520}, {80, 300}}}},
      // A block with a V cut from its top: apex angles of about 20 and 28 degrees.
      {"notch 20 degrees", {{{100, 100}, {700, 100}, {700, 600}, {435, 600}, {400, 402}, {365, 600}, {100, 600}}}},
      {"notch 28 degrees", {{{100, 100}, {700, 100}, {700, 600}, {450, 600}, {400, 400}, {350, 600}, {100, 600}}}},
      {"acute spike", {{{100, 100}, {700, 150}, {100, 200}}}},
  };
  for (const Case& c : cases) {
    const Font font = fromBytes(test::outlineFont({c.outline}));
    ASSERT_TRUE(font.ok);
    const MultiField f = fieldOf(font, 1, kSize, kPad);
    ASSERT_GT(f.width, 0) << c.name;
    const Outline exact = inTile(c.outline, f, 0.1);
    const Misread m = misreadPoints(f, exact, 0.06);
    EXPECT_GT(m.checked, 1000) << c.name;
    EXPECT_EQ(m.median, 0) << c.name;
    EXPECT_GT(m.alpha, 10) << c.name;
  }
}

// Texel by texel against the exact outline, at random placements of a shape with
// curves-free edges in every direction: alpha is the true distance, the median is the
// distance wherever the nearest point is not a corner.
TEST(GlyphMultiField, DistancesMatchTheExactOutline) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> jitter(0, 9);
  for (int trial = 0; trial < 6; ++trial) {
    // A pentagon nudged by a fraction of a texel each time, so edges fall anywhere.
    const int j = jitter(rng);
    const Polygon poly{{120 + j, 100}, {610, 130 + j}, {680, 520}, {350, 690 - j}, {90, 430}};
    const Font font = fromBytes(test::outlineFont({{poly}}));
    ASSERT_TRUE(font.ok);
    const MultiField f = fieldOf(font, 1, kSize, kPad);
    ASSERT_GT(f.width, 0);
    const Outline exact = inTile({poly}, f, 0.1);
    double worstAlpha = 0, worstMedian = 0;
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x) {
        const Pt p{x + 0.5, y + 0.5};
        const double d = signedDistance(exact, p);
        const uint16_t* t = f.texels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
        const double alpha = (t[3] - 32768.0) / 32768.0 * kPad;
        if (std::abs(d) < kPad) worstAlpha = std::max(worstAlpha, std::abs(alpha - d));
        bool nearCorner = false;
        for (const Pt& v : exact[0]) nearCorner |= std::hypot(p.x - v.x, p.y - v.y) < std::abs(d) + 1.0;
        if (nearCorner || std::abs(d) > kMultiChannelRange - 0.5) continue;
        double ch[3];
        for (int k = 0; k < 3; ++k) ch[k] = (t[k] - 32768.0) / 32768.0 * kMultiChannelRange;
        const double med = std::max(std::min(ch[0], ch[1]), std::min(std::max(ch[0], ch[1]), ch[2]));
        worstMedian = std::max(worstMedian, std::abs(med - d));
      }
    }
    EXPECT_LT(worstAlpha, 0.01) << "trial " << trial;
    EXPECT_LT(worstMedian, 0.01) << "trial " << trial;
  }
}

// Inside or outside at texel centres and between them, on outlines that trip up edge
// signs: overlapping contours, a hole, a contour inside another turning the same way.
TEST(GlyphMultiField, SidesOfTrickyPolygonOutlines) {
  const Polygon square{{100, 100}, {500, 100}, {500, 500}, {100, 500}};
  const Polygon shifted{{300, 300}, {700, 300}, {700, 700}, {300, 700}};
  const Polygon hole{{200, 200}, {200, 400}, {400, 400}, {400, 200}};  // turns the other way
  const Polygon inner{{200, 200}, {400, 200}, {400, 400}, {200, 400}};
  const Polygon cross1{{100, 350}, {700, 350}, {700, 450}, {100, 450}};
  const Polygon cross2{{350, 100}, {450, 100}, {450, 700}, {350, 700}};
  struct Case {
    const char* name;
    std::vector<Polygon> outline;
  } cases[] = {
      {"overlapping squares", {square, shifted}},
      {"square with a hole", {square, hole}},
      {"square inside a square turning the same way", {square, inner}},
      {"crossing bars", {cross1, cross2}},
  };
  for (const Case& c : cases) {
    const Font font = fromBytes(test::outlineFont({c.outline}));
    ASSERT_TRUE(font.ok);
    const MultiField f = fieldOf(font, 1, kSize, kPad);
    const Outline exact = inTile(c.outline, f, 0.1);
    const Misread m = misreadPoints(f, exact, 0.06);
    EXPECT_GT(m.checked, 1000) << c.name;
    EXPECT_EQ(m.median, 0) << c.name;
  }
}

// Installed glyphs with quadratic and cubic curves, overlapping strokes and holes: the
// median and alpha put every texel centre away from the edge on the side stb's raster
// does.
TEST(GlyphMultiField, SidesOfInstalledGlyphs) {
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {test::kDejaVuSans, "MWRg8@&"},
      {test::kCantarell, "MWRg8@&"},
      {test::kCantarellBold, "AkQ%"},
  };
  for (const Case& c : cases) {
    const Font font = fromBytes(test::readFont(c.file));
    ASSERT_TRUE(font.ok) << c.file;
    const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 120.0f);
    for (const char* ch = c.text; *ch; ++ch) {
      const int g = stbtt_FindGlyphIndex(&font.info, *ch);
      const MultiField f = glyphMultiChannelField(font.info, g, scale, kPad, kWhole);
      ASSERT_GT(f.width, 0);
      int rw, rh, rx, ry;
      unsigned char* raster = stbtt_GetGlyphBitmap(&font.info, scale, scale, g, &rw, &rh, &rx, &ry);
      int bad = 0, checked = 0;
      for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
          const Sample s = reconstruct(f, x + 0.5, y + 0.5, kPad);
          if (std::abs(s.alpha) < 1.0) continue;  // the raster's own edge is half a texel off
          const int bx = x + f.x0 - rx, by = y + f.y0 - ry;
          const bool ink = bx >= 0 && by >= 0 && bx < rw && by < rh && raster[by * rw + bx] >= 128;
          ++checked;
          bad += (s.alpha > 0) != ink;
          if (std::abs(s.alpha) < kMultiChannelRange - 1) bad += (s.median > 0) != ink;
        }
      }
      stbtt_FreeBitmap(raster, nullptr);
      EXPECT_GT(checked, 1000);
      EXPECT_EQ(bad, 0) << c.file << " '" << *ch << "'";
    }
  }
}

// Contours with quadratic segments, built from a control polygon as TrueType implies
// them: the on-curve point between two control points is their midpoint. `corners` are
// on-curve points; every other point is a control point.
struct CurvedShape {
  const char* name;
  test::Contour contour;
  std::vector<Pt> corners;  // font units
};

test::Contour implied(const std::vector<std::pair<int, int>>& corners,
                      const std::vector<std::vector<std::pair<int, int>>>& controls) {
  // controls[i]: control points of the curved edge from corners[i] to corners[i + 1]
  // (empty: a straight edge).
  test::Contour c;
  for (size_t i = 0; i < corners.size(); ++i) {
    c.push_back({corners[i].first, corners[i].second, true});
    const auto& q = controls[i];
    for (size_t k = 0; k < q.size(); ++k) {
      if (k > 0) c.push_back({(q[k - 1].first + q[k].first) / 2, (q[k - 1].second + q[k].second) / 2, true});
      c.push_back({q[k].first, q[k].second, false});
    }
  }
  return c;
}

// The contour as a dense polyline in the tile's texels: every quadratic cut into pieces
// of a few hundredths of a texel, so that it stays within 1e-4 texel of the curve.
std::vector<Pt> densePolyline(const test::Contour& c, const MultiField& f, double scale) {
  auto tile = [&](double x, double y) { return Pt{x * scale - f.x0, -y * scale - f.y0}; };
  std::vector<Pt> out;
  const size_t n = c.size();
  for (size_t i = 0; i < n; ++i) {
    if (!c[i].on) continue;
    const test::ContourPoint& a = c[i];
    const test::ContourPoint& b = c[(i + 1) % n];
    out.push_back(tile(a.x, a.y));
    if (b.on) continue;
    const test::ContourPoint& e = c[(i + 2) % n];  // built with explicit on-curve ends
    for (int k = 1; k < 2000; ++k) {
      const double t = k / 2000.0, u = 1 - t;
      out.push_back(tile(u * u * a.x + 2 * u * t * b.x + t * t * e.x, u * u * a.y + 2 * u * t * b.y + t * t * e.y));
    }
  }
  return out;
}

// Where a curved edge made of several quadratics meets another edge at a corner, the
// median of the three channels keeps the corner sharp, compared with the exact curve at 8
// samples a texel within three texels of each corner: a stem meeting a bowl ('D'), the
// point of a teardrop, a cusp between two curves with a tip below it (a heart), and a
// curve leaving a stem at a shallow turn.
// Beyond both edges' ends the median is the distance to the sharp corner the two edges'
// tangents make (the larger of the distances to the two tangent lines); everywhere else it
// is the distance to the curve itself.
TEST(GlyphMultiField, CornersWhereCurvedEdgesMeet) {
  const CurvedShape shapes[] = {
      {"D", implied({{100, 100}, {100, 700}}, {{}, {{400, 700}, {620, 620}, {620, 180}, {400, 100}}}),
       {{100, 100}, {100, 700}}},
      {"teardrop",
       implied({{400, 760}}, {{{520, 560}, {620, 330}, {520, 100}, {280, 100}, {180, 330}, {280, 560}}}),
       {{400, 760}}},
      {"heart", implied({{400, 560}, {400, 120}}, {{{450, 720}, {650, 760}, {720, 520}, {560, 300}},
                                                   {{240, 300}, {80, 520}, {150, 760}, {350, 720}}}),
       {{400, 560}, {400, 120}}},
      // A stem that a curve leaves at a turn of only 40 degrees.
      {"shield", implied({{100, 100}, {100, 500}}, {{}, {{290, 726}, {560, 760}, {700, 400}, {560, 60}, {300, 80}}}),
       {{100, 500}, {100, 100}}},
  };
  for (const CurvedShape& shape : shapes) {
    const Font font = fromBytes(test::curvedOutlineFont({{shape.contour}}));
    ASSERT_TRUE(font.ok) << shape.name;
    const MultiField f = fieldOf(font, 1, kSize, kPad);
    ASSERT_GT(f.width, 0) << shape.name;
    const std::vector<Pt> dense = densePolyline(shape.contour, f, 0.1);
    const Outline exact = {dense};
    for (const Pt& cornerUnits : shape.corners) {
      SCOPED_TRACE(std::string(shape.name) + " corner at " + std::to_string(int(cornerUnits.x)) + "," +
                   std::to_string(int(cornerUnits.y)));
      const Pt corner{cornerUnits.x * 0.1 - f.x0, -cornerUnits.y * 0.1 - f.y0};
      // The tangents arriving at the corner and leaving it, from the curve's own points.
      size_t at = 0;
      for (size_t i = 0; i < dense.size(); ++i)
        if (std::hypot(dense[i].x - corner.x, dense[i].y - corner.y) < 1e-9) at = i;
      const Pt before = dense[(at + dense.size() - 1) % dense.size()], after = dense[(at + 1) % dense.size()];
      const double lin = std::hypot(corner.x - before.x, corner.y - before.y);
      const double lout = std::hypot(after.x - corner.x, after.y - corner.y);
      const Pt in{(corner.x - before.x) / lin, (corner.y - before.y) / lin};
      const Pt out{(after.x - corner.x) / lout, (after.y - corner.y) / lout};
      ASSERT_LT(in.x * out.x + in.y * out.y, 0.9) << "not a corner";
      int wrongSide = 0, checked = 0, beyond = 0;
      double worstEdge = 0, worstCorner = 0;
      for (int y = -24; y < 24; ++y) {
        for (int x = -24; x < 24; ++x) {
          const Pt p{corner.x + (x + 0.5) / 8.0, corner.y + (y + 0.5) / 8.0};
          const double d = signedDistance(exact, p);
          if (std::abs(d) <= 0.06 || std::abs(d) > 2.5) continue;
          const Sample s = reconstruct(f, p.x, p.y, kPad);
          ++checked;
          wrongSide += (s.median > 0) != (d > 0);
          const double qx = p.x - corner.x, qy = p.y - corner.y;
          if (qx * in.x + qy * in.y > 0 && qx * out.x + qy * out.y < 0) {
            ++beyond;
            const double sharp = std::max(std::abs(qx * in.y - qy * in.x), std::abs(qx * out.y - qy * out.x));
            worstCorner = std::max(worstCorner, std::abs(s.median - (d > 0 ? sharp : -sharp)));
          } else {
            worstEdge = std::max(worstEdge, std::abs(s.median - d));
          }
        }
      }
      EXPECT_GT(checked, 1500);
      EXPECT_GT(beyond, 100);
      EXPECT_EQ(wrongSide, 0);
      EXPECT_LT(worstEdge, 0.05) << "median off the curve's distance by " << worstEdge << " texels";
      EXPECT_LT(worstCorner, 0.1) << "median off the sharp corner's distance by " << worstCorner << " texels";
      std::printf("%s corner %g,%g: %d checked, %d wrong side, %d beyond, worst %.4f edge, %.4f corner\n", shape.name,
                  cornerUnits.x, cornerUnits.y, checked, wrongSide, beyond, worstEdge, worstCorner);
    }
  }
}

TEST(GlyphMultiField, WindowIsThatPartOfTheTile) {
  const Font font = fromBytes(test::readFont(test::kDejaVuSans));
  ASSERT_TRUE(font.ok);
  const int g = stbtt_FindGlyphIndex(&font.info, 'K');
  const MultiField whole = fieldOf(font, g, 120.0f, kPad);
  const TileWindow part{13, 9, 51, 40};
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, 120.0f);
  const MultiField cut = glyphMultiChannelField(font.info, g, scale, kPad, part);
  ASSERT_EQ(cut.width, part.x1 - part.x0);
  ASSERT_EQ(cut.height, part.y1 - part.y0);
  EXPECT_EQ(cut.x0, whole.x0 + part.x0);
  EXPECT_EQ(cut.y0, whole.y0 + part.y0);
  int worst = 0;
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width * 4; ++x)
      worst = std::max(worst, std::abs(int(cut.texels[static_cast<size_t>(y) * cut.width * 4 + x]) -
                                       int(whole.texels[(static_cast<size_t>(y + part.y0) * whole.width + part.x0) * 4 + x])));
  EXPECT_LE(worst, 2);
  EXPECT_EQ(glyphMultiChannelField(font.info, stbtt_FindGlyphIndex(&font.info, ' '), scale, kPad, kWhole).width, 0);
  EXPECT_EQ(glyphMultiChannelField(font.info, g, NAN, kPad, kWhole).width, 0);
}

}  // namespace
}  // namespace kes::fonts
