// Slice geometry: the inverse bilinear map (round trips through the forward map, the
// other root on narrowing quads, failures and the bounding-box fallback) and the ear
// clipping (tables of small outlines, the plain algorithm as a yardstick on random and
// real outlines and on outlines far taller than wide, the ear limit on a huge outline,
// clipping in instalments, and the work a big outline costs).
#include "slices/slice_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "runtime/platform.h"
#include "tests/slices/ear_clipping_reference.h"

namespace kes {
namespace {

constexpr double kTwoPi = 6.283185307179586;

using Quad = std::array<SlicePoint, 4>;
using Outline = std::vector<SlicePoint>;
using Triangles = std::vector<std::array<uint32_t, 3>>;

SlicePoint bilinear(const Quad& q, double u, double v) {
  const auto at = [&](double a0, double a1, double a2, double a3) {
    return a0 + u * (a1 - a0) + v * (a3 - a0) + u * v * (a0 - a1 + a2 - a3);
  };
  return {at(q[0].x, q[1].x, q[2].x, q[3].x), at(q[0].y, q[1].y, q[2].y, q[3].y)};
}

Quad transposed(const Quad& q) { return {q[0], q[3], q[2], q[1]}; }

const Quad kRect = {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}};
const Quad kParallelogram = {{{0, 0}, {100, 0}, {130, 50}, {30, 50}}};
const Quad kSkew = {{{0, 0}, {100, 10}, {120, 90}, {-10, 80}}};
// Narrows by 80 %: its sides meet at v = 1.25, inside the range the first root may take.
const Quad kNarrowing = {{{0, 0}, {100, 0}, {60, 100}, {40, 100}}};
// Widens from a short top edge: the sides meet above it, at v = -0.25.
const Quad kWidening = {{{40, 0}, {60, 0}, {100, 100}, {0, 100}}};
// Narrows by 60 %: the apex (v = 2.5) is out of range, so the second root is taken as is.
const Quad kMildNarrowing = {{{0, 0}, {100, 0}, {80, 100}, {20, 100}}};
const Quad kTopPoint = {{{0, 0}, {0, 0}, {100, 100}, {0, 100}}};  // p0 = p1

TEST(QuadToUV, RoundTripsThroughTheBilinearMap) {
  struct Case {
    const char* name;
    Quad quad;
    bool topIsPoint = false;  // every u at v = 0 is the same point there
  };
  const Case cases[] = {
      {"rectangle", kRect},
      {"parallelogram", kParallelogram},
      {"skew, second root", kSkew},
      {"skew, first root", transposed(kSkew)},
      {"narrowing trapezoid, other root", kNarrowing},
      {"widening trapezoid, other root", kWidening},
      {"mildly narrowing trapezoid", kMildNarrowing},
      {"narrowing along u", transposed(kNarrowing)},
      {"p0 = p1, other root", kTopPoint, true},
  };
  const double uvs[][2] = {{0.5, 0.5}, {0.25, 0.75}, {0.9, 0.1}, {1, 0}, {1, 1}, {0, 1},
                           {0.5, 0},   {0.5, 1},     {1.2, -0.2}, {-0.3, 0.5}};
  for (const Case& c : cases) {
    for (const auto& uv : uvs) {
      if (c.topIsPoint && uv[1] == 0) continue;
      const SlicePoint q = bilinear(c.quad, uv[0], uv[1]);
      const auto got = quadToUV(c.quad, q);
      ASSERT_TRUE(got) << c.name << " at " << uv[0] << ", " << uv[1];
      EXPECT_NEAR(got->u, uv[0], 1e-9) << c.name << " at " << uv[0] << ", " << uv[1];
      EXPECT_NEAR(got->v, uv[1], 1e-9) << c.name << " at " << uv[0] << ", " << uv[1];
    }
  }
}

TEST(QuadToUV, PointsOfTheRectangle) {
  struct Case {
    SlicePoint q;
    double u, v;
  };
  const Case cases[] = {
      {{0, 0}, 0, 0},          {{100, 0}, 1, 0},     {{100, 50}, 1, 1},   {{0, 50}, 0, 1},
      {{25, 10}, 0.25, 0.2},   {{150, -25}, 1.5, -0.5},  // outside: not clamped
      {{-50, 100}, -0.5, 2.0},
  };
  for (const Case& c : cases) {
    const auto got = quadToUV(kRect, c.q);
    ASSERT_TRUE(got) << c.q.x << ", " << c.q.y;
    EXPECT_NEAR(got->u, c.u, 1e-12) << c.q.x << ", " << c.q.y;
    EXPECT_NEAR(got->v, c.v, 1e-12) << c.q.x << ", " << c.q.y;
  }
}

TEST(QuadToUV, DegenerateQuadsFail) {
  struct Case {
    const char* name;
    Quad quad;
    SlicePoint q;
  };
  const Case cases[] = {
      {"one point", {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}, {5, 5}},
      {"one point, away from it", {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}, {7, 9}},
      {"on a line, point off it", {{{0, 0}, {100, 0}, {200, 0}, {50, 0}}}, {10, 10}},
      {"on a line, point on it", {{{0, 0}, {100, 0}, {200, 0}, {50, 0}}}, {10, 0}},
      {"p0 = p1, the point itself", kTopPoint, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_FALSE(quadToUV(c.quad, c.q)) << c.name;
}

Slice sliceOf(const Quad& corners, Outline outline, bool polygon) {
  Slice s;
  s.corners = corners;
  s.outline = std::move(outline);
  s.isPolygon = polygon;
  s.boundsMin = s.boundsMax = s.outline[0];
  for (const SlicePoint& p : s.outline) {
    s.boundsMin = {std::min(s.boundsMin.x, p.x), std::min(s.boundsMin.y, p.y)};
    s.boundsMax = {std::max(s.boundsMax.x, p.x), std::max(s.boundsMax.y, p.y)};
  }
  return s;
}

TEST(SliceUV, CornersFirstThenBoundingBox) {
  const Outline trapezoid(kNarrowing.begin(), kNarrowing.end());
  const Outline box = {{0, 0}, {10, 0}, {10, 20}, {0, 20}};
  struct Case {
    const char* name;
    Slice slice;
    SlicePoint q;
    double u, v;
  };
  const Case cases[] = {
      // Follows the corners; the bounding box would give (0.4, 0.75).
      {"narrowing trapezoid", sliceOf(kNarrowing, trapezoid, false), {40, 75}, 0.25, 0.75},
      {"narrowing trapezoid, centre", sliceOf(kNarrowing, trapezoid, false), {50, 50}, 0.5, 0.5},
      {"corners in one point", sliceOf({{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}, box, true), {5, 10}, 0.5, 0.5},
      {"corners on a line", sliceOf({{{0, 0}, {100, 0}, {200, 0}, {50, 0}}}, box, true), {2.5, 15}, 0.25, 0.75},
  };
  for (const Case& c : cases) {
    const QuadUV uv = sliceUV(c.slice, c.q);
    EXPECT_NEAR(uv.u, c.u, 1e-9) << c.name;
    EXPECT_NEAR(uv.v, c.v, 1e-9) << c.name;
  }
}

double triangleArea(const Outline& pts, const std::array<uint32_t, 3>& t) {
  const SlicePoint &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]];
  return 0.5 * std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

bool covers(const Outline& pts, const std::array<uint32_t, 3>& t, SlicePoint p) {
  const auto side = [](SlicePoint a, SlicePoint b, SlicePoint q) {
    return (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
  };
  const double d1 = side(pts[t[0]], pts[t[1]], p), d2 = side(pts[t[1]], pts[t[2]], p),
               d3 = side(pts[t[2]], pts[t[0]], p);
  return (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
}

Outline reversed(Outline o) {
  std::reverse(o.begin(), o.end());
  return o;
}

// A C shape: the notch between x 10 and 30, y 10 and 20, is outside it.
const Outline kNotched = {{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 20}, {30, 20}, {30, 30}, {0, 30}};

TEST(TriangulatePolygon, Tables) {
  struct Case {
    const char* name;
    Outline outline;
    Triangles expected;
  };
  const double r = 100;
  Outline pentagram;
  for (int k : {0, 2, 4, 1, 3}) pentagram.push_back({r * std::cos(kTwoPi * k / 5), r * std::sin(kTwoPi * k / 5)});
  const Case cases[] = {
      {"triangle", {{0, 0}, {10, 0}, {0, 10}}, {{0, 1, 2}}},
      {"degenerate triangle", {{0, 0}, {5, 0}, {10, 0}}, {{0, 1, 2}}},
      {"square, clockwise on screen", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 0, 1}, {1, 2, 3}}},
      {"square, counter-clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{3, 0, 1}, {1, 2, 3}}},
      {"notched", kNotched, {{0, 1, 2}, {0, 2, 3}, {7, 0, 3}, {7, 3, 4}, {7, 4, 5}, {5, 6, 7}}},
      {"collinear corner", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, {{4, 0, 1}, {4, 1, 2}, {2, 3, 4}}},
      // The second copy of a corner lies on every triangle at that corner: after one
      // ear none is left, and the rest is a fan.
      {"duplicate point", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 4, 0}, {0, 1, 2}, {0, 2, 3}}},
      {"figure eight: fan", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, -10}, {0, -10}},
       {{5, 0, 1}, {3, 4, 5}, {1, 2, 3}, {1, 3, 5}}},
      {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {{0, 1, 2}, {0, 2, 3}}},
      {"pentagram", pentagram, {{4, 0, 1}, {1, 2, 3}, {1, 3, 4}}},
      {"two points", {{0, 0}, {1, 1}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(triangulatePolygon(c.outline), c.expected) << c.name;
    EXPECT_EQ(test::referenceEarClipping(c.outline), c.expected) << c.name << " (yardstick)";
  }
}

TEST(TriangulatePolygon, SimpleOutlinesAreFilledExactly) {
  struct Case {
    const char* name;
    Outline outline;
    std::vector<SlicePoint> outside;  // points within the hull that no triangle may cover
  };
  const Case cases[] = {
      {"notched", kNotched, {{20, 15}, {29, 11}, {11, 19}}},
      {"notched, other way round", reversed(kNotched), {{20, 15}}},
      {"comb", {{0, 0}, {50, 0}, {50, 40}, {40, 40}, {40, 10}, {30, 10}, {30, 40}, {20, 40}, {20, 10},
                {10, 10}, {10, 40}, {0, 40}},
       {{15, 30}, {35, 20}, {15, 11}}},
      {"collinear runs", {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {5, 5}, {0, 5}}, {{7.5, 7.5}}},
  };
  for (const Case& c : cases) {
    const Triangles t = triangulatePolygon(c.outline);
    ASSERT_EQ(t.size(), c.outline.size() - 2) << c.name;
    double sum = 0;
    for (const auto& tri : t) sum += triangleArea(c.outline, tri);
    EXPECT_NEAR(sum, std::abs(polygonArea(c.outline)), 1e-9) << c.name;
    for (const SlicePoint& p : c.outside)
      for (const auto& tri : t) EXPECT_FALSE(covers(c.outline, tri, p)) << c.name << " covers " << p.x << ", " << p.y;
  }
}

TEST(PolygonArea, SignFollowsTheWinding) {
  EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 100);
  EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), -100);
  EXPECT_DOUBLE_EQ(polygonArea(kNotched), 700);
  EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {10, 10}, {10, 0}, {0, 10}}), 0);
}

// Points (x, x^2) for whole x from `first`, closed by the chord: taller than wide by
// about the point count, so cells of equal size over its bounds stand in one column.
Outline parabola(int n, int first = 0) {
  Outline o;
  for (int i = first; i < first + n; ++i) o.push_back({double(i), double(i) * double(i)});
  return o;
}

// Outlines made to trip a faster clipping: many corners on one grid so points fall
// exactly on triangle edges, repeated points, stars with deep notches, random
// self-crossing walks, outlines far taller than wide, needle-thin corners, and
// coordinates far from the origin; small and large sizes.
constexpr int kOutlineKinds = 9;
Outline randomOutline(std::mt19937& rng, int kind, int n) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> cell(0, 12);
  Outline o;
  switch (kind) {
    case 0:  // star with random radii, snapped to a coarse grid
    case 1: {  // the same, unsnapped
      for (int i = 0; i < n; ++i) {
        const double a = kTwoPi * (i + 0.3 * unit(rng)) / n;
        const double radius = 20 + 80 * unit(rng);
        double x = 100 + radius * std::cos(a), y = 100 + radius * std::sin(a);
        if (kind == 0) x = std::round(x / 4) * 4, y = std::round(y / 4) * 4;
        o.push_back({x, y});
      }
      break;
    }
    case 2:  // random points on a small grid: crossings, repeats, collinear runs
      for (int i = 0; i < n; ++i) o.push_back({double(cell(rng)) * 10, double(cell(rng)) * 10});
      break;
    case 3: {  // a star with repeated and collinear points
      for (int i = 0; i < n; ++i) {
        const double a = kTwoPi * i / n;
        const double radius = (i % 3 == 0) ? 100 : 40 + 50 * unit(rng);
        o.push_back({std::round(radius * std::cos(a)), std::round(radius * std::sin(a))});
        if (unit(rng) < 0.1) o.push_back(o.back());
      }
      break;
    }
    case 4: {  // a spiky star with hair-thin spikes
      for (int i = 0; i < n; ++i) {
        const double a = kTwoPi * i / n;
        const double radius = i % 2 ? 1000 : 1000 * (0.2 + 0.8 * unit(rng));
        o.push_back({radius * std::cos(a), radius * std::sin(a)});
      }
      break;
    }
    case 5: {  // a parabola with dents towards its chord: reflex corners in one column
      o = parabola(n, int(cell(rng)) - 6);
      for (size_t i = 2; i + 1 < o.size(); i += 3) o[i].y += (o[i + 1].y - o[i - 1].y) * unit(rng);
      break;
    }
    case 6: {  // a comb of needle-thin teeth, 0.001 wide and 1000 tall, far from 0
      const double x0 = 1e6, w = 0.001;
      for (int i = 0; i < n / 2; ++i) o.push_back({x0 + 2 * w * i + w * unit(rng), i % 2 ? 1000.0 : 1000.0 * unit(rng)});
      o.push_back({x0 + w * n, -10});
      o.push_back({x0 - w, -10});
      break;
    }
    case 7: {  // nearly collinear: a gentle zigzag along a slanted line
      for (int i = 0; i < n; ++i) {
        const double t = i;
        o.push_back({t * 3 + (i % 2) * 1e-7 * unit(rng), t * 7 + (i % 3 == 0 ? 1e-6 : 0)});
      }
      break;
    }
    default: {  // the snapped star far from the origin, where differences lose low bits
      o = randomOutline(rng, 0, n);
      for (SlicePoint& p : o) p = {p.x + 3.0e7, p.y - 1.0e7};
      break;
    }
  }
  if (unit(rng) < 0.5) std::reverse(o.begin(), o.end());
  return o;
}

TEST(TriangulatePolygon, SameTrianglesAsThePlainAlgorithm) {
  std::mt19937 rng(20240611);
  const int sizes[] = {4, 5, 7, 12, 30, 47, 48, 49, 64, 120, 300, 1000};
  for (int kind = 0; kind < kOutlineKinds; ++kind) {
    for (int n : sizes) {
      for (int round = 0; round < 6; ++round) {
        const Outline o = randomOutline(rng, kind, n);
        ASSERT_EQ(triangulatePolygon(o), test::referenceEarClipping(o))
            << "kind " << kind << ", " << o.size() << " points, round " << round;
      }
    }
  }
}

// Big outlines where only a structure that follows the points finds them quickly; the
// one-column parabola in both windings.
TEST(TriangulatePolygon, SameTrianglesAsThePlainAlgorithmOnBigOutlines) {
  std::mt19937 rng(7);
  const struct {
    const char* name;
    Outline outline;
  } cases[] = {
      {"parabola", parabola(10010)},
      {"parabola, other way round", reversed(parabola(10010))},
      {"dented parabola", randomOutline(rng, 5, 4000)},
      {"needle comb", randomOutline(rng, 6, 4000)},
      {"spiky star", randomOutline(rng, 4, 4000)},
  };
  for (const auto& c : cases) EXPECT_EQ(triangulatePolygon(c.outline), test::referenceEarClipping(c.outline)) << c.name;
}

// In instalments of any size the clipping cuts the same ears as in one go, stops near
// the work it was given, and is never held for the whole of a big outline.
TEST(EarClipping, InstalmentsGiveTheSameTriangles) {
  std::mt19937 rng(11);
  const struct {
    const char* name;
    Outline outline;
  } cases[] = {
      {"notched", kNotched},
      {"figure eight: fan", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, -10}, {0, -10}}},
      {"parabola", parabola(3000)},
      {"spiky star", randomOutline(rng, 4, 3000)},
      {"random walk", randomOutline(rng, 2, 500)},
  };
  for (const auto& c : cases) {
    const Triangles whole = triangulatePolygon(c.outline);
    const uint64_t n = c.outline.size();
    for (uint64_t budget : {uint64_t(1), uint64_t(97), uint64_t(5000)}) {
      EarClipping clipping(c.outline);
      int pauses = 0;
      for (;;) {
        const uint64_t before = clipping.work();
        const bool done = clipping.advance(budget);
        // One corner's look-up may run past the budget: at most every box and point.
        ASSERT_LE(clipping.work() - before, budget + 4 * n) << c.name << ", budget " << budget;
        if (done) break;
        ++pauses;
        ASSERT_LT(pauses, 10000000) << c.name;
      }
      EXPECT_EQ(clipping.takeTriangles(), whole) << c.name << ", budget " << budget;
      if (n >= 3000) {
        EXPECT_GT(pauses, 10) << c.name << ", budget " << budget;
      }
    }
  }
}

// The plain algorithm tests about n^2 / 2 points on these; the clipping in use must stay
// far below that however its outline's points are spread.
TEST(EarClipping, WorkStaysFarBelowThePlainAlgorithm) {
  constexpr int n = 20010;
  std::mt19937 rng(5);
  Outline circle;
  for (int i = 0; i < n; ++i) circle.push_back({960 + 500 * std::cos(kTwoPi * i / n), 540 + 500 * std::sin(kTwoPi * i / n)});
  const struct {
    const char* name;
    Outline outline;
  } cases[] = {
      {"parabola", parabola(n)},
      {"circle", circle},
      {"spiky star", randomOutline(rng, 4, n)},
  };
  for (const auto& c : cases) {
    EarClipping clipping(c.outline);
    ASSERT_TRUE(clipping.advance(UINT64_MAX)) << c.name;
    const double n = double(c.outline.size());
    EXPECT_LT(double(clipping.work()), n * n / 20) << c.name;
  }
}

std::string fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(platform::readFile(std::string(KES_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name, bytes,
                                 kMaxSliceFileBytes));
  return std::string(bytes.begin(), bytes.end());
}

std::string everythingEnabled(std::string xml) {
  const std::string off = "name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"0\"";
  for (size_t at; (at = xml.find(off)) != std::string::npos;) xml[at + off.size() - 2] = '1';
  return xml;
}

// The reader makes every slice's triangles and (u, v) as the set is read. real-1 is read
// a second time with its disabled screens and layers switched on, for all its masks.
TEST(SliceGeometry, RealFilesComeWithTheirTriangles) {
  size_t polygons = 0, concave = 0;
  for (int i = 0; i <= 8; ++i) {
    const std::string name = "real-" + std::to_string(i ? i : 1) + ".xml";
    SliceSet set;
    readSliceSet(i ? fixture(name) : everythingEnabled(fixture(name)), set);
    for (const Slice& s : set.slices) {
      const std::string where = name + " slice " + std::to_string(s.number);
      ASSERT_EQ(s.outlineUV.size(), s.outline.size()) << where;
      for (size_t k = 0; k < s.outline.size(); ++k) {
        const QuadUV uv = sliceUV(s, s.outline[k]);
        EXPECT_EQ(s.outlineUV[k].x, uv.u) << where;
        EXPECT_EQ(s.outlineUV[k].y, uv.v) << where;
      }
      if (!s.isPolygon) {
        EXPECT_EQ(s.triangles, (Triangles{{0, 1, 2}, {0, 2, 3}})) << where;
        continue;
      }
      ++polygons;
      EXPECT_EQ(s.triangles, test::referenceEarClipping(s.outline)) << where;
      bool reflex = false;
      for (size_t k = 0; k < s.outline.size(); ++k) {
        const SlicePoint &a = s.outline[(k + s.outline.size() - 1) % s.outline.size()], &b = s.outline[k],
                         &c = s.outline[(k + 1) % s.outline.size()];
        const double turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (polygonArea(s.outline) > 0 ? turn < 0 : turn > 0) reflex = true;
      }
      concave += reflex;
      // The host's masks do not cross themselves: every one is filled exactly.
      ASSERT_EQ(s.triangles.size(), s.outline.size() - 2) << where;
      double sum = 0;
      for (const auto& t : s.triangles) sum += triangleArea(s.outline, t);
      EXPECT_NEAR(sum, std::abs(polygonArea(s.outline)), 1e-6 * std::abs(polygonArea(s.outline))) << where;
    }
  }
  EXPECT_EQ(polygons, 3u + 29u);
  EXPECT_GE(concave, 20u);
}

// A convex outline is clipped from its first corner on, so each ear is the triangle
// of the last point and the next two; the limit leaves the last few corners unfilled.
TEST(TriangulatePolygon, StopsAfterTheEarLimit) {
  const uint32_t n = kMaxEars + 10;
  Outline circle(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double a = kTwoPi * i / n;
    circle[i] = {1000 + 1000 * std::cos(a), 1000 + 1000 * std::sin(a)};
  }
  const Triangles t = triangulatePolygon(circle);
  ASSERT_EQ(t.size(), size_t(kMaxEars));
  for (uint32_t k = 0; k < kMaxEars; ++k) {
    const std::array<uint32_t, 3> expected{n - 1, k, k + 1};
    ASSERT_EQ(t[k], expected) << k;
  }

  // Three points short of the limit the last three corners still make a triangle.
  circle.resize(kMaxEars + 3);
  const double step = kTwoPi / double(circle.size());
  for (size_t i = 0; i < circle.size(); ++i)
    circle[i] = {1000 + 1000 * std::cos(step * i), 1000 + 1000 * std::sin(step * i)};
  EXPECT_EQ(triangulatePolygon(circle).size(), size_t(kMaxEars) + 1);
}

}  // namespace
}  // namespace kes
