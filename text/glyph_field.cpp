// Distance field of one glyph outline.
//
// 1. The outline (lines, quadratic and cubic curves, font units) is scaled into tile
//    pixels and flattened into closed contours whose edges stay within a quarter of one
//    distance level of the true curve.
// 2. The contours are replaced by the outline of the shape they fill (their union under
//    the non-zero rule): edges of overlapping contours that lie inside the shape, and
//    contours without area, would otherwise read as an edge inside or beside the letter.
// 3. Inside or outside comes from a scanline pass: the crossings of every texel row
//    centre with the segments, summed as non-zero winding from the left.
// 4. Distances are exact to the segments. The tile is walked in 32x32, 16x16 and then
//    8x8 blocks; a block keeps only the segments that can hold the nearest point of one of
//    its texels (the segment nearest the block centre bounds every texel's distance),
//    and beyond pad + 1 every texel clamps anyway, which bounds the list in open areas.
#include "text/glyph_field.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "clipper.hpp"
#include "stb_truetype.h"

namespace kes::fonts {

namespace {

// Largest deviation of a flattened curve from the true curve, as a fraction of one
// distance level (pad / 128 pixels).
constexpr float kFlatnessLevels = 0.25f;
constexpr int kMaxCurveSteps = 256;
// A damaged glyph box must not ask for gigabytes: no more of a tile than this is
// computed in one piece.
constexpr int kMaxTileSide = 8192;
constexpr int kBlock = 8;
constexpr int kMidBlock = 16;
constexpr int kSuperBlock = 32;

struct Segment {
  float x0, y0, x1, y1;
};

struct Point {
  float x, y;
};
using Contour = std::vector<Point>;

class Flattener {
 public:
  Flattener(std::vector<Contour>& out, float flatness) : out_(out), flatness_(flatness) {}

  void moveTo(float x, float y) {
    close();
    cur_.clear();
    cur_.push_back({x, y});
    cx_ = x;
    cy_ = y;
    open_ = true;
  }
  void lineTo(float x, float y) {
    if (!open_) moveTo(cx_, cy_);
    if (x == cx_ && y == cy_) return;
    cur_.push_back({x, y});
    cx_ = x;
    cy_ = y;
  }
  void quadTo(float qx, float qy, float x, float y) {
    const float ddx = cx_ - 2 * qx + x, ddy = cy_ - 2 * qy + y;
    const int n = steps(std::sqrt(ddx * ddx + ddy * ddy) / (4 * flatness_));
    const float x0 = cx_, y0 = cy_;
    for (int i = 1; i < n; ++i) {
      const float t = static_cast<float>(i) / n, u = 1 - t;
      lineTo(u * u * x0 + 2 * u * t * qx + t * t * x, u * u * y0 + 2 * u * t * qy + t * t * y);
    }
    lineTo(x, y);
  }
  void cubicTo(float ax, float ay, float bx, float by, float x, float y) {
    const float d1x = cx_ - 2 * ax + bx, d1y = cy_ - 2 * ay + by;
    const float d2x = ax - 2 * bx + x, d2y = ay - 2 * by + y;
    const float m = std::sqrt(std::max(d1x * d1x + d1y * d1y, d2x * d2x + d2y * d2y));
    const int n = steps(3 * m / (4 * flatness_));
    const float x0 = cx_, y0 = cy_;
    for (int i = 1; i < n; ++i) {
      const float t = static_cast<float>(i) / n, u = 1 - t;
      const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
      lineTo(w0 * x0 + w1 * ax + w2 * bx + w3 * x, w0 * y0 + w1 * ay + w2 * by + w3 * y);
    }
    lineTo(x, y);
  }
  // Contours are closed whether or not the font closes them, so winding stays balanced.
  // One or two points enclose nothing: fonts carry such contours (anchors, stray
  // strokes) that must draw nothing.
  void close() {
    if (open_ && cur_.size() > 1 && cur_.back().x == cur_.front().x && cur_.back().y == cur_.front().y)
      cur_.pop_back();
    if (open_ && cur_.size() >= 3) out_.push_back(cur_);
    open_ = false;
    if (!cur_.empty()) {
      cx_ = cur_.front().x;
      cy_ = cur_.front().y;
    }
    cur_.clear();
  }

 private:
  // Chord error of n uniform steps is at most bound / n^2.
  static int steps(float bound) {
    if (!(bound > 1.0f)) return 1;
    return std::min(kMaxCurveSteps, static_cast<int>(std::ceil(std::sqrt(bound))));
  }

  std::vector<Contour>& out_;
  float flatness_;
  Contour cur_;
  float cx_ = 0, cy_ = 0;
  bool open_ = false;
};

void appendEdges(const Contour& c, std::vector<Segment>& segs) {
  for (size_t i = 0; i < c.size(); ++i) {
    const Point& a = c[i];
    const Point& b = c[(i + 1) % c.size()];
    if (a.x != b.x || a.y != b.y) segs.push_back({a.x, a.y, b.x, b.y});
  }
}

// Edges of the union of the contours under the non-zero rule. Clipper works on
// integers: 1/4096 pixel keeps the rounding far below one distance level, and every
// coordinate a tile can hold stays in its fast 62-bit range.
constexpr double kUnionUnit = 4096.0;
constexpr double kUnionLimit = 1e12;
// Mean width (area over half the perimeter) below which a polygon is a sliver, in pixels.
constexpr double kMinMeanWidth = 1.0 / 256.0;

// The union's contours; the raw contours when Clipper gives up (it reports internal
// trouble this way): they are still a correct outline for every glyph without overlaps.
std::vector<Contour> unionContours(const std::vector<Contour>& contours) {
  ClipperLib::Paths paths(contours.size());
  for (size_t i = 0; i < contours.size(); ++i) {
    paths[i].reserve(contours[i].size());
    for (const Point& p : contours[i]) {
      const double x = std::clamp(static_cast<double>(p.x) * kUnionUnit, -kUnionLimit, kUnionLimit);
      const double y = std::clamp(static_cast<double>(p.y) * kUnionUnit, -kUnionLimit, kUnionLimit);
      paths[i].emplace_back(static_cast<ClipperLib::cInt>(std::llround(x)),
                            static_cast<ClipperLib::cInt>(std::llround(y)));
    }
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  ClipperLib::Paths out;
  if (!clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
    return contours;
  std::vector<Contour> result;
  for (const ClipperLib::Path& path : out) {
    // Slivers left by rounding (a contour on a line, two that nearly cancel) fill
    // nothing, but their edges would draw a hairline.
    double twiceArea = 0, perimeter = 0;
    for (size_t i = 0; i < path.size(); ++i) {
      const ClipperLib::IntPoint& a = path[i];
      const ClipperLib::IntPoint& b = path[(i + 1) % path.size()];
      const double ax = static_cast<double>(a.X), ay = static_cast<double>(a.Y);
      const double bx = static_cast<double>(b.X), by = static_cast<double>(b.Y);
      twiceArea += ax * by - bx * ay;
      perimeter += std::hypot(bx - ax, by - ay);
    }
    if (std::abs(twiceArea) < kMinMeanWidth * kUnionUnit * perimeter) continue;
    Contour c;
    c.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path)
      c.push_back({static_cast<float>(static_cast<double>(p.X) / kUnionUnit),
                   static_cast<float>(static_cast<double>(p.Y) / kUnionUnit)});
    result.push_back(std::move(c));
  }
  return result;
}

std::vector<Segment> outlineOfUnion(const std::vector<Contour>& contours) {
  std::vector<Segment> segs;
  for (const Contour& c : unionContours(contours)) appendEdges(c, segs);
  return segs;
}

// The texels of a tile that a window asks for, and where they sit.
struct Tile {
  int pad = 0;
  int w = 0, h = 0;    // texels computed
  int ox = 0, oy = 0;  // offset of the first of them from the pen position
};

bool tileFor(const stbtt_fontinfo& font, int glyph, float scale, int pad, const TileWindow& window,
             Tile& t) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) return false;
  pad = std::max(pad, 1);
  int bx0, by0, bx1, by1;
  stbtt_GetGlyphBitmapBox(&font, glyph, scale, scale, &bx0, &by0, &bx1, &by1);
  if (bx0 >= bx1 || by0 >= by1) return false;
  const long long tileW = static_cast<long long>(bx1) - bx0 + 2LL * pad;
  const long long tileH = static_cast<long long>(by1) - by0 + 2LL * pad;
  const long long wx0 = std::max<long long>(window.x0, 0), wy0 = std::max<long long>(window.y0, 0);
  const long long wx1 = std::min<long long>(window.x1, tileW), wy1 = std::min<long long>(window.y1, tileH);
  if (wx0 >= wx1 || wy0 >= wy1) return false;
  if (wx1 - wx0 > kMaxTileSide || wy1 - wy0 > kMaxTileSide) return false;
  t.pad = pad;
  t.w = static_cast<int>(wx1 - wx0);
  t.h = static_cast<int>(wy1 - wy0);
  t.ox = static_cast<int>(bx0 - pad + wx0);
  t.oy = static_cast<int>(by0 - pad + wy0);
  return true;
}

// The glyph's contours flattened, in the tile's texels (the window's first texel at 0).
std::vector<Contour> glyphContours(const stbtt_fontinfo& font, int glyph, float scale, const Tile& t,
                                   float flatness) {
  std::vector<Contour> contours;
  stbtt_vertex* verts = nullptr;
  const int nv = stbtt_GetGlyphShape(&font, glyph, &verts);
  Flattener flat(contours, flatness);
  // Font units, y up, to tile pixels, y down.
  auto X = [&](int v) { return static_cast<float>(v) * scale - static_cast<float>(t.ox); };
  auto Y = [&](int v) { return -static_cast<float>(v) * scale - static_cast<float>(t.oy); };
  for (int i = 0; i < nv; ++i) {
    const stbtt_vertex& v = verts[i];
    switch (v.type) {
      case STBTT_vmove: flat.moveTo(X(v.x), Y(v.y)); break;
      case STBTT_vline: flat.lineTo(X(v.x), Y(v.y)); break;
      case STBTT_vcurve: flat.quadTo(X(v.cx), Y(v.cy), X(v.x), Y(v.y)); break;
      case STBTT_vcubic:
        flat.cubicTo(X(v.cx), Y(v.cy), X(v.cx1), Y(v.cy1), X(v.x), Y(v.y));
        break;
      default: break;
    }
  }
  flat.close();
  stbtt_FreeShape(&font, verts);
  return contours;
}

// Non-zero winding at every texel centre, one byte per texel.
void insideMask(const std::vector<Segment>& segs, int w, int h, std::vector<uint8_t>& mask) {
  struct Crossing {
    float x;
    int dir;
  };
  std::vector<int> start(static_cast<size_t>(h) + 1, 0);
  auto rowRange = [h](const Segment& s, int& r0, int& r1) {
    const float lo = std::min(s.y0, s.y1), hi = std::max(s.y0, s.y1);
    // Rows whose centre r + 0.5 lies in [lo, hi): half-open, so a vertex shared by two
    // segments counts once.
    r0 = std::max(0, static_cast<int>(std::ceil(lo - 0.5f)));
    r1 = std::min(h, static_cast<int>(std::ceil(hi - 0.5f)));
  };
  for (const Segment& s : segs) {
    if (s.y0 == s.y1) continue;
    int r0, r1;
    rowRange(s, r0, r1);
    for (int r = r0; r < r1; ++r) ++start[static_cast<size_t>(r) + 1];
  }
  for (int r = 0; r < h; ++r) start[r + 1] += start[r];
  std::vector<Crossing> cross(static_cast<size_t>(start[h]));
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (const Segment& s : segs) {
    if (s.y0 == s.y1) continue;
    int r0, r1;
    rowRange(s, r0, r1);
    const float slope = (s.x1 - s.x0) / (s.y1 - s.y0);
    const int dir = s.y1 > s.y0 ? 1 : -1;
    for (int r = r0; r < r1; ++r) {
      const float y = static_cast<float>(r) + 0.5f;
      cross[static_cast<size_t>(fill[r]++)] = {s.x0 + (y - s.y0) * slope, dir};
    }
  }
  mask.assign(static_cast<size_t>(w) * h, 0);
  for (int r = 0; r < h; ++r) {
    Crossing* b = cross.data() + start[r];
    Crossing* e = cross.data() + start[r + 1];
    std::sort(b, e, [](const Crossing& a, const Crossing& c) { return a.x < c.x; });
    int winding = 0;
    uint8_t* row = mask.data() + static_cast<size_t>(r) * w;
    for (int x = 0; x < w; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      while (b != e && b->x < cx) winding += (b++)->dir;
      row[x] = winding != 0;
    }
  }
}

// Squared distance from (px, py) to the segment from (ax, ay) along (dx, dy).
inline float segDist2(float px, float py, float ax, float ay, float dx, float dy, float invLen2) {
  const float qx = px - ax, qy = py - ay;
  const float t = std::clamp((qx * dx + qy * dy) * invLen2, 0.0f, 1.0f);
  const float ex = qx - t * dx, ey = qy - t * dy;
  return ex * ex + ey * ey;
}

}  // namespace

GlyphField glyphDistanceField(const stbtt_fontinfo& font, int glyph, float scale, int pad) {
  return glyphDistanceField(font, glyph, scale, pad, TileWindow{0, 0, INT_MAX, INT_MAX});
}

GlyphField glyphDistanceField(const stbtt_fontinfo& font, int glyph, float scale, int pad,
                              const TileWindow& window) {
  GlyphField field;
  Tile t;
  if (!tileFor(font, glyph, scale, pad, window, t)) return field;
  pad = t.pad;
  const int w = t.w, h = t.h, ox = t.ox, oy = t.oy;
  const std::vector<Segment> segs =
      outlineOfUnion(glyphContours(font, glyph, scale, t, kFlatnessLevels * static_cast<float>(pad) / 128.0f));

  field.width = w;
  field.height = h;
  field.x0 = ox;
  field.y0 = oy;
  field.pixels.assign(static_cast<size_t>(w) * h, 0);
  if (segs.empty()) return field;

  std::vector<uint8_t> inside;
  insideMask(segs, w, h, inside);

  // Segment data in the form the distance loops want.
  const size_t ns = segs.size();
  std::vector<float> ax(ns), ay(ns), dx(ns), dy(ns), inv(ns), lox(ns), hix(ns), loy(ns), hiy(ns);
  for (size_t i = 0; i < ns; ++i) {
    const Segment& s = segs[i];
    ax[i] = s.x0;
    ay[i] = s.y0;
    dx[i] = s.x1 - s.x0;
    dy[i] = s.y1 - s.y0;
    const float len2 = dx[i] * dx[i] + dy[i] * dy[i];
    inv[i] = len2 > 0 ? 1.0f / len2 : 0.0f;
    lox[i] = std::min(s.x0, s.x1);
    hix[i] = std::max(s.x0, s.x1);
    loy[i] = std::min(s.y0, s.y1);
    hiy[i] = std::max(s.y0, s.y1);
  }

  const float fpad = static_cast<float>(pad);
  const float levelsPerPixel = 128.0f / fpad;
  // Past pad + 1 every texel clamps to 0 or 255.
  const float reach = fpad + 1.0f;

  // Segments that can hold the nearest point of some texel centre in [x0,x1] x [y0,y1]:
  // the segment nearest the rectangle's centre bounds every texel's distance, and
  // nothing past `reach` matters. Returns that bound.
  auto cull = [&](const std::vector<int>& from, float x0, float y0, float x1, float y1,
                  std::vector<int>& to) {
    const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
    float nearest2 = 3.4e38f;
    for (int i : from) {
      // A segment whose box is no nearer than the best so far cannot be nearer itself.
      const float bx = std::max(0.0f, std::max(lox[i] - cx, cx - hix[i]));
      const float by = std::max(0.0f, std::max(loy[i] - cy, cy - hiy[i]));
      if (bx * bx + by * by < nearest2)
        nearest2 = std::min(nearest2, segDist2(cx, cy, ax[i], ay[i], dx[i], dy[i], inv[i]));
    }
    const float halfDiag = 0.5f * std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    const float limit = std::min(std::sqrt(nearest2) + halfDiag, reach);
    const float limit2 = limit * limit;
    to.clear();
    for (int i : from) {
      const float gx = std::max(0.0f, std::max(lox[i] - x1, x0 - hix[i]));
      const float gy = std::max(0.0f, std::max(loy[i] - y1, y0 - hiy[i]));
      if (gx * gx + gy * gy <= limit2) to.push_back(i);
    }
    return limit;
  };

  std::vector<int> all(ns), outer, middle, inner;
  for (size_t i = 0; i < ns; ++i) all[i] = static_cast<int>(i);
  outer.reserve(ns);
  middle.reserve(ns);
  inner.reserve(ns);
  float bx[kBlock * kBlock], byy[kBlock * kBlock], best[kBlock * kBlock];
  // Three levels of culling: 32x32, 16x16, then 8x8 blocks that run the exact distance.
  auto block = [&](int bxx, int by) {
    const int bw = std::min(kBlock, w - bxx), bh = std::min(kBlock, h - by);
    const float limit = cull(middle, bxx + 0.5f, by + 0.5f, bxx + bw - 0.5f, by + bh - 0.5f, inner);
    // Whole 8x8 block at once so the inner loop runs over a fixed count.
    for (int k = 0; k < kBlock * kBlock; ++k) {
      bx[k] = static_cast<float>(bxx + k % kBlock) + 0.5f;
      byy[k] = static_cast<float>(by + k / kBlock) + 0.5f;
      best[k] = limit * limit;
    }
    for (int i : inner) {
      const float sax = ax[i], say = ay[i], sdx = dx[i], sdy = dy[i], sinv = inv[i];
      // Branch-free so that it runs four or eight texels per instruction.
      for (int k = 0; k < kBlock * kBlock; ++k) {
        const float qx = bx[k] - sax, qy = byy[k] - say;
        float t = (qx * sdx + qy * sdy) * sinv;
        t = t < 0.0f ? 0.0f : t;
        t = t > 1.0f ? 1.0f : t;
        const float ex = qx - t * sdx, ey = qy - t * sdy;
        const float d2 = ex * ex + ey * ey;
        best[k] = d2 < best[k] ? d2 : best[k];
      }
    }
    for (int y = 0; y < bh; ++y) {
      const uint8_t* in = inside.data() + static_cast<size_t>(by + y) * w + bxx;
      uint8_t* out = field.pixels.data() + static_cast<size_t>(by + y) * w + bxx;
      for (int x = 0; x < bw; ++x) {
        const float d = std::sqrt(best[y * kBlock + x]);
        const float v = 128.0f + (in[x] ? d : -d) * levelsPerPixel;
        out[x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  };
  for (int sy = 0; sy < h; sy += kSuperBlock) {
    for (int sx = 0; sx < w; sx += kSuperBlock) {
      const int sw = std::min(kSuperBlock, w - sx), sh = std::min(kSuperBlock, h - sy);
      cull(all, sx + 0.5f, sy + 0.5f, sx + sw - 0.5f, sy + sh - 0.5f, outer);
      for (int my = sy; my < sy + sh; my += kMidBlock) {
        for (int mx = sx; mx < sx + sw; mx += kMidBlock) {
          const int mw = std::min(kMidBlock, w - mx), mh = std::min(kMidBlock, h - my);
          cull(outer, mx + 0.5f, my + 0.5f, mx + mw - 0.5f, my + mh - 0.5f, middle);
          for (int by = my; by < my + mh; by += kBlock)
            for (int bxx = mx; bxx < mx + mw; bxx += kBlock) block(bxx, by);
        }
      }
    }
  }
  return field;
}

// ---- Multi-channel field -------------------------------------------------------------
//
// 1. As above, the outline of the filled shape, flattened finely (a curve stays within
//    1/64 texel), since the field is drawn magnified.
// 2. Each contour is cut into edges where it turns by more than 15 degrees. Edges take
//    the colours yellow, cyan, magenta (two channels each) so that neighbours differ:
//    at a corner the two edges share one channel and own one each. A contour without
//    corners is white (all three); one with a single corner is cut in three.
// 3. Per texel and channel, the edge of that colour nearest to it (ties at a shared
//    corner go to the edge the texel lies more squarely beside) gives the value: its
//    distance, measured to the edge's line where the nearest point is a corner, so that
//    the channels stay straight past it. The sign is the side of that edge.
// 4. Only texels within the channels' range of the outline carry them: farther, every
//    channel holds the range with the texel's sign, and the shader reads alpha there.
namespace {

constexpr float kMultiFlatness = 1.0f / 64.0f;
// Four floats in one vector register (GCC and Clang vector extension).
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLaneGroups = kBlock * kBlock / 4;
constexpr float kCornerCos = 0.9659f;  // cos 15 degrees
// Two distances this close (texels) are the same point of two edges.
constexpr float kTieDistance = 1e-3f;
enum : uint8_t { kRed = 1, kGreen = 2, kBlue = 4, kYellow = kRed | kGreen, kCyan = kGreen | kBlue,
                 kMagenta = kRed | kBlue, kWhite = kRed | kGreen | kBlue };

struct Edge {
  float ax, ay, dx, dy, inv;
  float lox, loy, hix, hiy;
  uint8_t colour;
  bool fromCorner, toCorner;  // the segment starts or ends an edge at a corner
};

std::vector<Point> withoutRepeats(const Contour& c) {
  std::vector<Point> p;
  for (const Point& q : c)
    if (p.empty() || q.x != p.back().x || q.y != p.back().y) p.push_back(q);
  while (p.size() > 1 && p.back().x == p.front().x && p.back().y == p.front().y) p.pop_back();
  return p;
}

void colourContour(const Contour& contour, std::vector<Edge>& out) {
  const std::vector<Point> p = withoutRepeats(contour);
  const size_t n = p.size();
  if (n < 3) return;
  std::vector<size_t> corners;  // segment i starts at a corner
  for (size_t i = 0; i < n; ++i) {
    const Point& a = p[(i + n - 1) % n];
    const Point& b = p[i];
    const Point& c = p[(i + 1) % n];
    const float ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    const float lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
    if ((ux * vx + uy * vy) < kCornerCos * lu * lv) corners.push_back(i);
  }
  std::vector<uint8_t> colour(n, kWhite);
  std::vector<bool> from(n, false), to(n, false);
  if (corners.size() == 1) {
    // A teardrop: three edges, the two at the corner sharing one channel.
    const size_t c0 = corners[0];
    const uint8_t thirds[3] = {kYellow, kWhite, kCyan};
    for (size_t k = 0; k < n; ++k) colour[(c0 + k) % n] = thirds[std::min<size_t>(k * 3 / n, 2)];
    from[c0] = true;
    to[(c0 + n - 1) % n] = true;
  } else if (corners.size() > 1) {
    const uint8_t cycle[3] = {kYellow, kCyan, kMagenta};
    const size_t m = corners.size();
    uint8_t previous = 0;
    for (size_t e = 0; e < m; ++e) {
      uint8_t c = cycle[e % 3];
      if (e == m - 1)  // closes the ring: differs from both neighbours
        for (uint8_t k : cycle)
          if (k != previous && k != colour[corners[0]]) c = k;
      previous = c;
      const size_t first = corners[e], end = corners[(e + 1) % m];
      size_t i = first;
      do {
        colour[i] = c;
        i = (i + 1) % n;
      } while (i != end);
      from[first] = true;
      to[(end + n - 1) % n] = true;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    Edge e;
    e.ax = a.x;
    e.ay = a.y;
    e.dx = b.x - a.x;
    e.dy = b.y - a.y;
    const float len2 = e.dx * e.dx + e.dy * e.dy;
    e.inv = len2 > 0 ? 1.0f / len2 : 0.0f;
    e.lox = std::min(a.x, b.x);
    e.hix = std::max(a.x, b.x);
    e.loy = std::min(a.y, b.y);
    e.hiy = std::max(a.y, b.y);
    e.colour = colour[i];
    e.fromCorner = from[i];
    e.toCorner = to[i];
    out.push_back(e);
  }
}

uint16_t encode16(float d, float range) {
  const float v = 32768.0f + d * 32768.0f / range;
  // Rounds half away from zero like lround for these non-negative values; a float plus
  // one half is exact in double, so no value rounds up early.
  return static_cast<uint16_t>(static_cast<double>(std::clamp(v, 0.0f, 65535.0f)) + 0.5);
}

}  // namespace

MultiField glyphMultiChannelField(const stbtt_fontinfo& font, int glyph, float scale, int pad,
                                  const TileWindow& window) {
  MultiField field;
  Tile t;
  if (!tileFor(font, glyph, scale, pad, window, t)) return field;
  const int w = t.w, h = t.h;
  const std::vector<Contour> outline = unionContours(glyphContours(font, glyph, scale, t, kMultiFlatness));
  field.width = w;
  field.height = h;
  field.x0 = t.ox;
  field.y0 = t.oy;
  // Every block below writes all four channels of each of its texels.
  field.texels.resize(static_cast<size_t>(w) * h * 4);

  // Clipper turns outer contours one way and holes the other: the largest contour is an
  // outer one and tells which side of an edge is inside.
  float orient = 1.0f;
  double largest = 0;
  std::vector<Edge> edges;
  std::vector<Segment> segs;
  for (const Contour& c : outline) {
    double twiceArea = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      const Point& a = c[i];
      const Point& b = c[(i + 1) % c.size()];
      twiceArea += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    if (std::abs(twiceArea) > largest) {
      largest = std::abs(twiceArea);
      orient = twiceArea > 0 ? 1.0f : -1.0f;
    }
    colourContour(c, edges);
    appendEdges(c, segs);
  }
  if (edges.empty()) {
    field.texels.assign(field.texels.size(), 0);
    return field;
  }

  std::vector<uint8_t> inside;
  insideMask(segs, w, h, inside);

  const float fpad = static_cast<float>(t.pad);
  const float range = kMultiChannelRange;
  const float reach = std::max(fpad, range) + 1.0f;
  const float channelReach = 2.0f * range;

  // Edges that can matter to a texel of [x0,x1] x [y0,y1]: within the nearest one's
  // distance from the centre plus half the diagonal, plus `extra`, capped at reach.
  auto cull = [&](const std::vector<int>& from, float x0, float y0, float x1, float y1, float extra,
                  std::vector<int>& to) {
    const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
    float nearest2 = 3.4e38f;
    for (int i : from) {
      const Edge& e = edges[static_cast<size_t>(i)];
      const float bx = std::max(0.0f, std::max(e.lox - cx, cx - e.hix));
      const float by = std::max(0.0f, std::max(e.loy - cy, cy - e.hiy));
      if (bx * bx + by * by < nearest2)
        nearest2 = std::min(nearest2, segDist2(cx, cy, e.ax, e.ay, e.dx, e.dy, e.inv));
    }
    const float halfDiag = 0.5f * std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    const float limit = std::min(std::sqrt(nearest2) + halfDiag, reach) + extra;
    to.clear();
    for (int i : from) {
      const Edge& e = edges[static_cast<size_t>(i)];
      const float gx = std::max(0.0f, std::max(e.lox - x1, x0 - e.hix));
      const float gy = std::max(0.0f, std::max(e.loy - y1, y0 - e.hiy));
      if (gx * gx + gy * gy <= limit * limit) to.push_back(i);
    }
  };

  struct Channel {
    float dist, squareness, value;
  };
  std::vector<int> all(edges.size()), outer, middle, inner, near;
  for (size_t i = 0; i < edges.size(); ++i) all[i] = static_cast<int>(i);
  auto block = [&](int bx0, int by0) {
    // Four texels per vector: the compiler keeps the scalar loop's branches.
    Lanes bx[kLaneGroups], byy[kLaneGroups], best[kLaneGroups];
    const int bw = std::min(kBlock, w - bx0), bh = std::min(kBlock, h - by0);
    const float rx0 = bx0 + 0.5f, ry0 = by0 + 0.5f, rx1 = bx0 + bw - 0.5f, ry1 = by0 + bh - 0.5f;
    // True distances first, the whole block at once as in the one-byte field.
    cull(middle, rx0, ry0, rx1, ry1, 0.0f, inner);
    for (int k = 0; k < kBlock * kBlock; ++k) {
      bx[k / 4][k % 4] = static_cast<float>(bx0 + k % kBlock) + 0.5f;
      byy[k / 4][k % 4] = static_cast<float>(by0 + k / kBlock) + 0.5f;
      best[k / 4][k % 4] = reach * reach;
    }
    for (int i : inner) {
      const Edge& e = edges[static_cast<size_t>(i)];
      const float sax = e.ax, say = e.ay, sdx = e.dx, sdy = e.dy, sinv = e.inv;
      const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
      for (int k = 0; k < kLaneGroups; ++k) {
        const Lanes qx = bx[k] - sax, qy = byy[k] - say;
        Lanes t = (qx * sdx + qy * sdy) * sinv;
        t = t < zero ? zero : t;
        t = t > one ? one : t;
        const Lanes ex = qx - t * sdx, ey = qy - t * sdy;
        const Lanes d2 = ex * ex + ey * ey;
        best[k] = d2 < best[k] ? d2 : best[k];
      }
    }
    bool channels = false;
    float channelFar = 0.0f;  // largest true distance of a texel that carries channels
    for (int y = 0; y < bh; ++y) {
      for (int x = 0; x < bw; ++x) {
        const size_t at = static_cast<size_t>(by0 + y) * w + static_cast<size_t>(bx0 + x);
        const float sign = inside[at] ? 1.0f : -1.0f;
        const int k = y * kBlock + x;
        const float d = std::sqrt(best[k / 4][k % 4]);
        best[k / 4][k % 4] = d;
        uint16_t* out = field.texels.data() + at * 4;
        out[3] = encode16(sign * d, fpad);
        const uint16_t far = encode16(sign * range, range);
        out[0] = out[1] = out[2] = far;
        if (d <= range) {
          channels = true;
          channelFar = std::max(channelFar, d);
        }
      }
    }
    if (!channels) return;
    // Every texel below skips an edge farther than its distance plus channelReach; the
    // small margin covers rounding between the box gap and the exact distance.
    const float nearLimit = channelFar + channelReach + kTieDistance + 0.01f;
    near.clear();
    for (int i : middle) {
      const Edge& e = edges[static_cast<size_t>(i)];
      const float gx = std::max(0.0f, std::max(e.lox - rx1, rx0 - e.hix));
      const float gy = std::max(0.0f, std::max(e.loy - ry1, ry0 - e.hiy));
      if (gx * gx + gy * gy <= nearLimit * nearLimit) near.push_back(i);
    }
    for (int y = 0; y < bh; ++y) {
      for (int x = 0; x < bw; ++x) {
        const int k = y * kBlock + x;
        const float d = best[k / 4][k % 4];
        if (d > range) continue;
        const size_t at = static_cast<size_t>(by0 + y) * w + static_cast<size_t>(bx0 + x);
        const float sign = inside[at] ? 1.0f : -1.0f;
        const float px = static_cast<float>(bx0 + x) + 0.5f, py = static_cast<float>(by0 + y) + 0.5f;
        Channel ch[3];
        for (Channel& c : ch) c = {3.4e38f, 0.0f, sign * range};
        const float far = d + channelReach + kTieDistance;
        const float far2 = far * far;
        for (int i : near) {
          const Edge& e = edges[static_cast<size_t>(i)];
          const float qx = px - e.ax, qy = py - e.ay;
          const float tu = (qx * e.dx + qy * e.dy) * e.inv;
          const float tc = std::clamp(tu, 0.0f, 1.0f);
          const float ex = qx - tc * e.dx, ey = qy - tc * e.dy;
          const float dist2 = ex * ex + ey * ey;
          if (dist2 > far2) continue;
          // No channel of this edge's colour can take it: skip the square root. The
          // margin keeps rounding from dropping an edge the exact test would tie.
          float keep = 0.0f;
          for (int k = 0; k < 3; ++k)
            if (e.colour & (1 << k)) keep = std::max(keep, ch[k].dist);
          if (keep < 1e30f) {
            keep += kTieDistance;
            if (dist2 > keep * keep * 1.0001f) continue;
          }
          const float dist = std::sqrt(dist2);
          const float cross = e.dx * qy - e.dy * qx;
          const float side = cross * orient >= 0.0f ? 1.0f : -1.0f;
          float pseudo = dist, squareness = 0.0f;
          if (tu < 0.0f || tu > 1.0f) {
            // Nearest at an end: how far the texel lies off the segment's own direction.
            const float invLen = std::sqrt(e.inv);
            const float along = tu < 0.0f ? qx * e.dx + qy * e.dy : (qx - e.dx) * e.dx + (qy - e.dy) * e.dy;
            squareness = dist > 0.0f ? std::abs(along) * invLen / dist : 0.0f;
            if ((tu < 0.0f && e.fromCorner) || (tu > 1.0f && e.toCorner)) pseudo = std::abs(cross) * invLen;
          }
          for (int k = 0; k < 3; ++k) {
            if (!(e.colour & (1 << k))) continue;
            Channel& c = ch[k];
            if (dist < c.dist - kTieDistance || (dist <= c.dist + kTieDistance && squareness < c.squareness))
              c = {dist, squareness, side * pseudo};
          }
        }
        uint16_t* out = field.texels.data() + at * 4;
        for (int k = 0; k < 3; ++k) out[k] = encode16(ch[k].value, range);
      }
    }
  };
  for (int sy = 0; sy < h; sy += kSuperBlock) {
    for (int sx = 0; sx < w; sx += kSuperBlock) {
      const int sw = std::min(kSuperBlock, w - sx), sh = std::min(kSuperBlock, h - sy);
      cull(all, sx + 0.5f, sy + 0.5f, sx + sw - 0.5f, sy + sh - 0.5f, channelReach, outer);
      for (int my = sy; my < sy + sh; my += kMidBlock) {
        for (int mx = sx; mx < sx + sw; mx += kMidBlock) {
          const int mw = std::min(kMidBlock, w - mx), mh = std::min(kMidBlock, h - my);
          cull(outer, mx + 0.5f, my + 0.5f, mx + mw - 0.5f, my + mh - 0.5f, channelReach, middle);
          for (int by = my; by < my + mh; by += kBlock)
            for (int bx = mx; bx < mx + mw; bx += kBlock) block(bx, by);
        }
      }
    }
  }
  return field;
}

}  // namespace kes::fonts
