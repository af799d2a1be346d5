// The sharpness measures: exact coverage, features found on real glyphs, the ideal
// passing every goal, and each kind of damage failing the goal that watches for it
// while leaving the others alone.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/sharpness.h"

namespace {

using namespace kes::tools::sharpness;

const char* const kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::vector<uint8_t> fontBytes() {
  std::ifstream file(kBoldFont, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Outline glyph(char32_t c) {
  static const std::vector<uint8_t> bytes = fontBytes();
  Outline o;
  std::string error;
  EXPECT_TRUE(loadGlyph(bytes, 0, c, o, error)) << error;
  return o;
}

// One polygon given in image coordinates (placement: identity with y flipped).
Outline polygon(std::vector<Point> image) {
  Outline o;
  for (Point& p : image) p.y = -p.y;
  o.contours.push_back(image);
  o.unitsPerEm = 100;
  return o;
}
const Placement kImagePlacement{1, 0, 0};

TEST(SharpnessCoverage, AreaPerPixelIsExact) {
  // A box at quarter-pixel offsets, one reaching past the left edge of the frame.
  const Image box = coverage(polygon({{-10, 2.25}, {5.5, 2.25}, {5.5, 6.75}, {-10, 6.75}}),
                             kImagePlacement, 10, 10);
  struct Case {
    int x, y;
    float want;
  } cases[] = {{0, 1, 0}, {0, 2, 0.75f}, {3, 4, 1}, {5, 4, 0.5f}, {5, 2, 0.375f},
               {5, 6, 0.375f}, {6, 4, 0}, {0, 6, 0.75f}, {2, 7, 0}};
  for (const Case& c : cases) EXPECT_NEAR(box.at(c.x, c.y), c.want, 1e-6) << c.x << "," << c.y;

  // A triangle with slanted edges: total coverage is its area, and a pixel the hypotenuse
  // halves diagonally is half covered.
  const Image tri = coverage(polygon({{1, 1}, {17, 1}, {1, 17}}), kImagePlacement, 20, 20);
  double sum = 0;
  for (float v : tri.v) sum += v;
  EXPECT_NEAR(sum, 16.0 * 16.0 / 2, 1e-6);
  EXPECT_NEAR(tri.at(8, 9), 0.5, 1e-6);
  EXPECT_NEAR(tri.at(3, 3), 1.0, 1e-6);

  // Reversed winding and a hole cut by an inner contour of the opposite direction.
  Outline ring = polygon({{2, 2}, {2, 12}, {12, 12}, {12, 2}});
  ring.contours.push_back({{4.5, -4.5}, {9.5, -4.5}, {9.5, -9.5}, {4.5, -9.5}});
  const Image r = coverage(ring, kImagePlacement, 14, 14);
  EXPECT_NEAR(r.at(3, 3), 1.0, 1e-6);
  EXPECT_NEAR(r.at(7, 7), 0.0, 1e-6);
  EXPECT_NEAR(r.at(4, 7), 0.5, 1e-6);
}

TEST(SharpnessFeatures, FoundOnRealGlyphs) {
  struct Case {
    char32_t glyph;
    int convex, concave, notches, diagonalsAtLeast;
    double notchMin, notchMax;  // degrees of the sharpest notch
  } cases[] = {
      {U'L', 5, 1, 0, 0, 0, 0},
      {U'H', 8, 4, 0, 0, 0, 0},
      {U'E', 8, 4, 0, 0, 0, 0},
      {U'M', 6, 0, 3, 4, 23.0, 23.3},  // stems 90 deg, diagonals atan(805 / 344)
      {U'W', 0, 0, 3, 4, 26.5, 26.8},
      {U'A', 0, 0, 1, 4, 25, 60},
  };
  for (const Case& c : cases) {
    const Outline o = glyph(c.glyph);
    int convex = 0, concave = 0, notches = 0, diagonals = 0;
    double sharpest = 180;
    for (const Feature& f : findFeatures(o)) {
      if (f.kind == Kind::Corner) (f.filledWedge ? convex : concave)++;
      if (f.kind == Kind::Notch) {
        ++notches;
        sharpest = std::min(sharpest, f.angle);
      }
      if (f.kind == Kind::Diagonal) ++diagonals;
    }
    const std::string what(1, char(c.glyph));
    EXPECT_EQ(convex, c.convex) << what;
    EXPECT_EQ(concave, c.concave) << what;
    EXPECT_EQ(notches, c.notches) << what;
    EXPECT_GE(diagonals, c.diagonalsAtLeast) << what;
    if (c.notches > 0) {
      EXPECT_GE(sharpest, c.notchMin) << what;
      EXPECT_LE(sharpest, c.notchMax) << what;
    }
  }
}

// Pictures whose figures follow from geometry alone.
TEST(SharpnessMeasure, ReadsKnownGeometry) {
  // A straight ramp across a diagonal: alpha falls linearly over `width` px, its middle
  // `offset` px outside the edge and turned by `tilt` about the edge's middle. Bilinear
  // sampling is exact on a linear ramp, so 90% to 10% is 0.8 x width, and the 50% line
  // drifts by the tilt over the sampled length.
  struct Ramp {
    double slope, width, offset, tilt;
  } ramps[] = {{30, 16, 0, 0}, {60, 16, 0.3, 0}, {45, 16, -0.4, 0.004}, {70, 10, 0, -0.003}};
  for (const Ramp& r : ramps) {
    const double a = r.slope * 3.14159265358979 / 180;
    const Point from{40, -40}, to{40 + 300 * std::cos(a), -40 - 300 * std::sin(a)};  // y up
    Feature f;
    f.kind = Kind::Diagonal;
    f.at = from;
    f.to = to;
    f.dir = {std::sin(a), std::cos(a)};  // y up
    const Point e{std::cos(a), std::sin(a)}, n{std::sin(a), -std::cos(a)};  // image y down
    const Point mid{(from.x + to.x) / 2, -(from.y + to.y) / 2};
    Image img(320, 340);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const double dx = x + 0.5 - mid.x, dy = y + 0.5 - mid.y;
        const double along = dx * e.x + dy * e.y, across = dx * n.x + dy * n.y;
        const double d = across - r.offset - along * r.tilt;
        img.at(x, y) = float(std::clamp(0.5 - d / r.width, 0.0, 1.0));
      }
    const Measure m = measure(f, kImagePlacement, img);
    ASSERT_TRUE(m.valid) << r.slope;
    EXPECT_NEAR(m.width, 0.8 * r.width, 0.02) << r.slope;
    EXPECT_NEAR(m.wobble, std::fabs(r.tilt) * m.visibleLength, 0.02) << r.slope;
    EXPECT_NEAR(m.offset, r.offset, 0.02) << r.slope;
    EXPECT_GE(m.visibleLength, 150) << r.slope;
  }

  // A square with its corner on the pixel grid: pixels are 0 or 1, and bilinear sampling
  // on the bisector gives (0.5 + a)^2 at a px along each axis, 50% at a = 0.2071. Cut
  // square across the bisector `chamfer` px in, the 50% crossing moves there (within
  // what sampling a 45 degree edge adds).
  Feature corner;
  corner.kind = Kind::Corner;
  corner.at = {20, -20};
  corner.dir = {std::sqrt(0.5), -std::sqrt(0.5)};
  corner.filledWedge = true;
  for (const double chamfer : {0.0, 3.0, 6.5}) {
    const double c = chamfer * std::sqrt(2.0);
    const Image img = coverage(
        chamfer > 0 ? polygon({{20 + c, 20}, {80, 20}, {80, 80}, {20, 80}, {20, 20 + c}})
                    : polygon({{20, 20}, {80, 20}, {80, 80}, {20, 80}}),
        kImagePlacement, 100, 100);
    const Measure m = measure(corner, kImagePlacement, img);
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.value, chamfer > 0 ? chamfer : 0.2071 * std::sqrt(2.0), chamfer > 0 ? 0.1 : 1e-3);
  }

  // A gap of 20 degrees opening to the right, its tip on a pixel boundary; filled in by
  // whole pixels, the ink reaches that much further in.
  Feature notch;
  notch.kind = Kind::Notch;
  notch.at = {30, -50};
  notch.dir = {1, 0};
  double open = 0;
  for (const int fill : {0, 4, 9}) {
    const double t = std::tan(10 * 3.14159265358979 / 180);
    const double tip = 30 + fill;
    const Image img = coverage(polygon({{10, 10}, {120, 10}, {120, 50 - (120 - tip) * t}, {tip, 50},
                                        {120, 50 + (120 - tip) * t}, {120, 90}, {10, 90}}),
                               kImagePlacement, 130, 100);
    const Measure m = measure(notch, kImagePlacement, img);
    ASSERT_TRUE(m.valid);
    if (fill == 0) {
      open = m.value;
      EXPECT_GT(open, 0.5);  // the sides' coverage meets above 50% near the tip
      EXPECT_LT(open, 3.0);
    } else {
      EXPECT_NEAR(m.value, open + fill, 1e-6) << fill;
    }
  }
}

// One bad feature among good ones decides a figure, in whatever order they come; inner
// corners and edges whose ideal shows few levels stay out of it.
TEST(SharpnessSummary, OneBadFeatureDecides) {
  const auto corner = [](bool convex) {
    Feature f;
    f.kind = Kind::Corner;
    f.filledWedge = convex;
    return f;
  };
  Feature notch, diagonal;
  notch.kind = Kind::Notch;
  diagonal.kind = Kind::Diagonal;
  const auto value = [](double v) {
    Measure m;
    m.valid = true;
    m.value = v;
    return m;
  };
  const auto edge = [](double wobble, double width, int levels) {
    Measure m;
    m.valid = true;
    m.wobble = wobble;
    m.width = width;
    m.levels = levels;
    return m;
  };
  struct Entry {
    Feature f;
    Measure rendered, ideal;
  };
  const std::vector<Entry> entries = {
      {corner(true), value(0.5), value(0.4)},    {corner(true), value(1.1), value(0.4)},
      {corner(false), value(-3), value(0.4)},    {notch, value(3), value(2)},
      {notch, value(5), value(2)},               {notch, value(1), value(0.9)},
      {diagonal, edge(0.2, 1.4, 40), edge(0.1, 1.3, 200)},
      {diagonal, edge(0.7, 1.5, 20), edge(0.1, 1.3, 200)},
      {diagonal, edge(0.1, 2.0, 30), edge(0.1, 1.3, 150)},
      {diagonal, edge(0.1, 1.3, 3), edge(0.1, 1.3, 12)},  // slope-locked: no levels figure
  };
  const Goals g;
  for (const bool reversed : {false, true}) {
    Summary s;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[reversed ? entries.size() - 1 - i : i];
      accumulate(s, e.f, e.rendered, e.ideal);
    }
    EXPECT_NEAR(s.corner, 0.8, 1e-9);
    EXPECT_FALSE(s.cornerPass(g));
    EXPECT_EQ(s.notch, 5);
    EXPECT_FALSE(s.notchPass(g));
    EXPECT_EQ(s.wobble, 0.7);
    EXPECT_FALSE(s.wobblePass(g));
    EXPECT_EQ(s.edgeWidth, 2.0);
    EXPECT_FALSE(s.edgeWidthPass(g));
    EXPECT_EQ(s.levels, 20);
    EXPECT_TRUE(s.levelsPass(g));
    EXPECT_EQ(s.levelEdges, 3);
  }
}

// Glyphs at about 3.5x the size of a default strip texel grid: a line 420 px high, the
// origin off the pixel grid.
struct Scene {
  Outline outline;
  Placement placement;
  int width = 0, height = 0;
};

Scene scene(char32_t c) {
  Scene s;
  s.outline = glyph(c);
  const double k = 420.0 / s.outline.lineHeight;
  s.width = int(std::ceil((s.outline.x1 - s.outline.x0) * k)) + 80;
  s.height = int(std::ceil((s.outline.y1 - s.outline.y0) * k)) + 80;
  s.placement = {k, 40.37 - s.outline.x0 * k, 40.61 + s.outline.y1 * k};
  return s;
}

// What a frame holds: 8-bit alpha.
Image quantised(Image img) {
  for (float& v : img.v) v = float(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)) / 255.0f;
  return img;
}

Summary summarise(const Scene& s, const Image& rendered) {
  const Image ideal = coverage(s.outline, s.placement, s.width, s.height);
  Summary sum;
  for (const Feature& f : findFeatures(s.outline))
    accumulate(sum, f, measure(f, s.placement, rendered), measure(f, s.placement, quantised(ideal)));
  return sum;
}

Image blurred(const Image& in, int r) {
  Image out(in.width, in.height);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      double s = 0;
      int n = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < in.width && yy < in.height) s += in.at(xx, yy);
          ++n;
        }
      out.at(x, y) = float(s / n);
    }
  return out;
}

// Rounded like a single-channel distance field: blur, then cut sharp again at 50%.
Image rounded(const Image& in) {
  Image out = blurred(in, 4);
  for (float& v : out.v) v = std::clamp((v - 0.5f) / 0.1f + 0.5f, 0.0f, 1.0f);
  return out;
}

Image posterised(Image in) {
  for (float& v : in.v) v = v < 0.25f ? 0.0f : v < 0.75f ? 128 / 255.0f : 1.0f;
  return in;
}

// Every row shifted sideways by up to 0.8 px, in a wave along the height.
Image wavy(const Image& in) {
  Image out(in.width, in.height);
  for (int y = 0; y < in.height; ++y) {
    const double shift = 0.8 * std::sin(y * 0.3);
    for (int x = 0; x < in.width; ++x) out.at(x, y) = float(in.sample(x + 0.5 - shift, y + 0.5));
  }
  return out;
}

TEST(SharpnessMeasure, IdealPassesAndEachDamageFailsItsGoal) {
  const Goals g;
  for (const char32_t c : {U'M', U'A', U'E', U'W'}) {
    const Scene s = scene(c);
    const Image ideal = coverage(s.outline, s.placement, s.width, s.height);
    const Summary clean = summarise(s, quantised(ideal));
    const std::string what(1, char(c));
    EXPECT_EQ(clean.corner, clean.cornerIdeal) << what;
    if (clean.corners > 0) {
      // A box filter at a right angle: 50% lies ~0.44 px in along the bisector.
      EXPECT_NEAR(clean.corner, 0.44, 0.08) << what;
      EXPECT_TRUE(clean.cornerPass(g)) << what;
    }
    if (clean.notches > 0) {
      EXPECT_TRUE(clean.notchPass(g)) << what;
    }
    if (clean.diagonals > 0) {
      EXPECT_TRUE(clean.wobblePass(g)) << what << " " << clean.wobble;
      EXPECT_TRUE(clean.levelsPass(g)) << what << " " << clean.levels;
      EXPECT_TRUE(clean.edgeWidthPass(g)) << what << " " << clean.edgeWidth;
    }
  }

  // Goals each damage must miss (F) or still meet (P); '-': either.
  struct Damage {
    const char* name;
    std::function<Image(const Image&)> apply;
    const char* corner_notch_wobble_levels_width;
  } damages[] = {
      {"blurred", [](const Image& i) { return blurred(i, 2); }, "FF-PF"},
      {"rounded", rounded, "FFPPP"},
      {"posterised", posterised, "---F-"},
      {"wavy", wavy, "--FP-"},
  };
  for (const Damage& d : damages) {
    // M has corners, notches and diagonals.
    const Scene s = scene(U'M');
    const Image ideal = coverage(s.outline, s.placement, s.width, s.height);
    const Summary sum = summarise(s, quantised(d.apply(ideal)));
    ASSERT_GT(sum.corners * sum.notches * sum.diagonals, 0) << d.name;
    const bool passes[5] = {sum.cornerPass(g), sum.notchPass(g), sum.wobblePass(g),
                            sum.levelsPass(g), sum.edgeWidthPass(g)};
    const double figures[5] = {sum.corner, sum.notch / std::max(sum.notchIdeal, 1e-3), sum.wobble,
                               double(sum.levels), sum.edgeWidth};
    const char* names[5] = {"corner", "notch ratio", "wobble", "levels", "width"};
    for (int i = 0; i < 5; ++i) {
      const char want = d.corner_notch_wobble_levels_width[i];
      if (want == '-') continue;
      EXPECT_EQ(passes[i], want == 'P') << d.name << " " << names[i] << " " << figures[i];
    }
    EXPECT_FALSE(sum.allPass(g)) << d.name;
  }
}

TEST(SharpnessFit, FindsWhereTheGlyphLanded) {
  const Scene s = scene(U'A');
  const Image rendered = quantised(coverage(s.outline, s.placement, s.width, s.height));
  struct Case {
    double dx, dy, scaleError;
    bool fitScale;
  } cases[] = {{3.2, -2.7, 0, false}, {-5.5, 4.1, 0, false}, {1.5, 2.5, 0.004, true}};
  for (const Case& c : cases) {
    const Placement guess{s.placement.scale * (1 + c.scaleError), s.placement.originX + c.dx,
                          s.placement.originY + c.dy};
    double rms = 1;
    const Placement fit = fitPlacement(s.outline, rendered, guess, c.fitScale, &rms);
    EXPECT_NEAR(fit.originX, s.placement.originX, 0.02) << c.dx;
    EXPECT_NEAR(fit.originY, s.placement.originY, 0.02) << c.dy;
    EXPECT_NEAR(fit.scale / s.placement.scale, 1.0, 1e-4) << c.scaleError;
    EXPECT_LT(rms, 0.01);
  }
}

}  // namespace
