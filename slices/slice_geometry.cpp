// Slice geometry: the inverse bilinear map of a quad and ear clipping of an outline.
//
// quadToUV solves q = p0 + u E + v F + u v G as a quadratic in v, then u. The root on
// p0's side is tried first. For a quad whose sides narrow strongly (or meet, p0 = p1)
// that root is the apex where the extended sides cross, where u cannot be solved; then
// the other root, when it lands inside the quad, is the point's real place.
//
// triangulatePolygon cuts the same ears as the plain algorithm (always the first ear in
// outline order, the scan restarted after each cut), without its quadratic cost:
//  1. Every corner is unknown, reflex, blocked (a recorded point lies in its triangle)
//     or an ear. Unknown corners wait in a min-heap by outline index.
//  2. The first ear is found by evaluating heap corners in index order: every corner
//     before it is known to be reflex or blocked, so none of them can be an ear.
//  3. Cutting an ear changes only its two neighbours' triangles and removes one point,
//     so only the neighbours and the corners that this point blocked become unknown.
//  4. Points in a triangle are looked up in a uniform grid, row by row over the rows the
//     triangle spans, widened by a bound on the rounding of the inside test so the grid
//     finds every point the test itself would count. Triangles too thin for that bound,
//     and small or odd outlines, test every remaining point instead.
#include "slices/slice_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <queue>

namespace kes {
namespace {

using Triangle = std::array<uint32_t, 3>;

constexpr double kRootLow = -0.5;
constexpr double kRootHigh = 1.5;
constexpr double kConvexTurn = 1e-12;
constexpr uint32_t kNone = UINT32_MAX;
// Below this many points a scan of every point beats building the grid.
constexpr size_t kGridMinPoints = 48;

bool inRootRange(double t) { return t >= kRootLow && t <= kRootHigh; }

// (cur - prev) x (next - cur): the turn at a corner.
double cornerTurn(const SlicePoint& prev, const SlicePoint& cur, const SlicePoint& next) {
  return (cur.x - prev.x) * (next.y - cur.y) - (cur.y - prev.y) * (next.x - cur.x);
}

// (b - a) x (p - a): which side of the edge a -> b the point lies on.
double edgeSide(const SlicePoint& a, const SlicePoint& b, const SlicePoint& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Inside or on an edge of the triangle: the three sides are not of mixed sign.
bool inTriangle(const SlicePoint& prev, const SlicePoint& cur, const SlicePoint& next, const SlicePoint& p) {
  const double d1 = edgeSide(prev, cur, p);
  const double d2 = edgeSide(cur, next, p);
  const double d3 = edgeSide(next, prev, p);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// Every outline point in the cells of a uniform grid over the outline's bounds.
class PointGrid {
 public:
  explicit PointGrid(const std::vector<SlicePoint>& pts) {
    const size_t n = pts.size();
    if (n < kGridMinPoints) return;
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const SlicePoint& p : pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    const double wx = x1 - x0, wy = y1 - y0;
    diagonal_ = std::hypot(wx, wy);
    if (!(diagonal_ > 0) || !(diagonal_ < 1e150)) return;
    const double cell = wx > 0 && wy > 0 ? std::sqrt(wx * wy / double(n)) : std::max(wx, wy) / double(n);
    const auto count = [&](double w) {
      return w > 0 ? int(std::clamp(std::ceil(w / cell), 1.0, double(n))) : 1;
    };
    cols_ = count(wx);
    rows_ = count(wy);
    x0_ = x0;
    y0_ = y0;
    cellW_ = wx > 0 ? wx / cols_ : 1;
    cellH_ = wy > 0 ? wy / rows_ : 1;
    invW_ = wx > 0 ? cols_ / wx : 0;
    invH_ = wy > 0 ? rows_ / wy : 0;
    // Distance by which the rounded inside test can misjudge a point's side of an edge:
    // each side test errs by a few units in the last place of |edge| x |point - corner|.
    slack_ = 16 * DBL_EPSILON * diagonal_;

    start_.assign(size_t(cols_) * size_t(rows_) + 1, 0);
    for (const SlicePoint& p : pts) ++start_[cellOf(p) + 1];
    for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    items_.resize(n);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t i = 0; i < n; ++i) items_[fill[cellOf(pts[i])]++] = uint32_t(i);
    enabled_ = true;
  }

  bool enabled() const { return enabled_; }

  // Calls visit(index) for every point that may lie in or on the triangle (a, b, c)
  // whose doubled area is `turn`, until visit returns true. False, before any visit,
  // when the triangle is too thin for the grid to bound its rounding.
  template <typename Visit>
  bool visitNear(const SlicePoint& a, const SlicePoint& b, const SlicePoint& c, double turn,
                 Visit&& visit) const {
    const double e1 = std::hypot(b.x - a.x, b.y - a.y);
    const double e2 = std::hypot(c.x - b.x, c.y - b.y);
    const double e3 = std::hypot(a.x - c.x, a.y - c.y);
    // The test's sides, each pushed out by the slack, bound a copy of the triangle grown
    // about its incircle's centre by slack / inradius.
    const double inradius = (std::abs(turn) - 8 * DBL_EPSILON * e1 * e2) / (e1 + e2 + e3);
    if (!(inradius > 2 * slack_)) return false;
    const double margin = slack_ + slack_ / inradius * std::max({e1, e2, e3});
    if (!(margin < diagonal_)) return false;

    const int r0 = rowOf(std::min({a.y, b.y, c.y}) - margin);
    const int r1 = rowOf(std::max({a.y, b.y, c.y}) + margin);
    for (int r = r0; r <= r1; ++r) {
      // The row's band, with half a cell for the rounding of rowOf.
      const double lo = y0_ + (r - 0.5) * cellH_ - margin;
      const double hi = y0_ + (r + 1.5) * cellH_ + margin;
      double xmin = 0, xmax = 0;
      if (!spanInBand(a, b, c, lo, hi, xmin, xmax)) continue;
      const int c0 = colOf(xmin - margin - 0.5 * cellW_);
      const int c1 = colOf(xmax + margin + 0.5 * cellW_);
      const size_t row = size_t(r) * size_t(cols_);
      for (size_t i = start_[row + size_t(c0)], end = start_[row + size_t(c1) + 1]; i < end; ++i) {
        if (visit(items_[i])) return true;
      }
    }
    return true;
  }

 private:
  int colOf(double x) const {
    const double f = (x - x0_) * invW_;
    return f > 0 ? int(std::min(f, double(cols_ - 1))) : 0;
  }
  int rowOf(double y) const {
    const double f = (y - y0_) * invH_;
    return f > 0 ? int(std::min(f, double(rows_ - 1))) : 0;
  }
  size_t cellOf(const SlicePoint& p) const { return size_t(rowOf(p.y)) * size_t(cols_) + size_t(colOf(p.x)); }

  // x extent of the triangle's part between the heights lo and hi; false when none.
  static bool spanInBand(const SlicePoint& a, const SlicePoint& b, const SlicePoint& c, double lo, double hi,
                         double& xmin, double& xmax) {
    bool any = false;
    const auto add = [&](double x) {
      xmin = any ? std::min(xmin, x) : x;
      xmax = any ? std::max(xmax, x) : x;
      any = true;
    };
    const SlicePoint* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      const SlicePoint& p = *corners[i];
      const SlicePoint& q = *corners[(i + 1) % 3];
      if (p.y >= lo && p.y <= hi) add(p.x);
      for (double y : {lo, hi}) {
        if ((p.y - y) * (q.y - y) < 0) add(p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y));
      }
    }
    return any;
  }

  bool enabled_ = false;
  int cols_ = 1, rows_ = 1;
  double x0_ = 0, y0_ = 0, cellW_ = 1, cellH_ = 1, invW_ = 0, invH_ = 0;
  double diagonal_ = 0, slack_ = 0;
  std::vector<uint32_t> start_;  // per cell, where its points begin in items_
  std::vector<uint32_t> items_;
};

class EarClipper {
 public:
  explicit EarClipper(const std::vector<SlicePoint>& pts) : pts_(pts), grid_(pts) {}

  std::vector<Triangle> run() {
    const size_t n = pts_.size();
    std::vector<Triangle> out;
    if (n < 3) return out;
    out.reserve(n - 2);
    clockwise_ = polygonArea(pts_) > 0;
    prev_.resize(n);
    next_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      prev_[i] = uint32_t((i + n - 1) % n);
      next_[i] = uint32_t((i + 1) % n);
    }
    alive_.assign(n, 1);
    state_.assign(n, kUnknown);
    blocker_.assign(n, kNone);
    blockedHead_.assign(n, kNone);
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
    waiting_ = Heap(std::greater<uint32_t>(), std::move(order));

    uint32_t head = 0;  // the first remaining point in outline order
    size_t remaining = n;
    uint32_t ears = 0;
    while (remaining > 3) {
      if (ears >= kMaxEars) return out;
      const uint32_t ear = firstEar();
      if (ear == kNone) {
        // No ear left: the outline crosses itself. Fill what remains as a fan.
        for (uint32_t k = next_[head], l = next_[k]; l != head; k = l, l = next_[l]) out.push_back({head, k, l});
        return out;
      }
      const uint32_t p = prev_[ear], nx = next_[ear];
      out.push_back({p, ear, nx});
      next_[p] = nx;
      prev_[nx] = p;
      alive_[ear] = 0;
      if (ear == head) head = nx;
      --remaining;
      ++ears;
      reconsider(p);
      reconsider(nx);
      for (uint32_t i = blockedHead_[ear]; i != kNone; i = blockedLinks_[i].next) {
        const uint32_t w = blockedLinks_[i].corner;
        if (alive_[w] && state_[w] == kBlocked && blocker_[w] == ear) reconsider(w);
      }
      blockedHead_[ear] = kNone;
    }
    if (remaining == 3) out.push_back({head, next_[head], next_[next_[head]]});
    return out;
  }

 private:
  enum State : uint8_t { kUnknown, kReflex, kBlocked, kEar };
  using Heap = std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>>;
  struct BlockedLink {
    uint32_t corner;
    uint32_t next;
  };

  void reconsider(uint32_t v) {
    state_[v] = kUnknown;
    waiting_.push(v);
  }

  // The remaining corner with the smallest outline index that is an ear, or kNone.
  uint32_t firstEar() {
    while (!waiting_.empty()) {
      const uint32_t v = waiting_.top();
      waiting_.pop();
      if (!alive_[v] || state_[v] != kUnknown) continue;
      evaluate(v);
      if (state_[v] == kEar) return v;
    }
    return kNone;
  }

  void evaluate(uint32_t v) {
    const uint32_t p = prev_[v], n = next_[v];
    const SlicePoint &a = pts_[p], &b = pts_[v], &c = pts_[n];
    const double turn = cornerTurn(a, b, c);
    const bool convex = clockwise_ ? turn > kConvexTurn : turn < -kConvexTurn;
    if (!convex) {
      state_[v] = kReflex;
      return;
    }
    uint32_t inside = kNone;
    const auto test = [&](uint32_t q) {
      if (!alive_[q] || q == p || q == v || q == n || !inTriangle(a, b, c, pts_[q])) return false;
      inside = q;
      return true;
    };
    if (!grid_.enabled() || !grid_.visitNear(a, b, c, turn, test)) {
      for (uint32_t q = next_[n]; q != p; q = next_[q])
        if (test(q)) break;
    }
    if (inside == kNone) {
      state_[v] = kEar;
      return;
    }
    state_[v] = kBlocked;
    blocker_[v] = inside;
    blockedLinks_.push_back({v, blockedHead_[inside]});
    blockedHead_[inside] = uint32_t(blockedLinks_.size() - 1);
  }

  const std::vector<SlicePoint>& pts_;
  PointGrid grid_;
  bool clockwise_ = false;
  std::vector<uint32_t> prev_, next_;
  std::vector<uint8_t> alive_;
  std::vector<State> state_;
  std::vector<uint32_t> blocker_;      // the point inside a blocked corner's triangle
  std::vector<uint32_t> blockedHead_;  // per point, the corners it blocks (links)
  std::vector<BlockedLink> blockedLinks_;
  Heap waiting_;
};

}  // namespace

std::optional<QuadUV> quadToUV(const std::array<SlicePoint, 4>& quad, SlicePoint q) {
  const SlicePoint &p0 = quad[0], &p1 = quad[1], &p2 = quad[2], &p3 = quad[3];
  const SlicePoint e{p1.x - p0.x, p1.y - p0.y};
  const SlicePoint f{p3.x - p0.x, p3.y - p0.y};
  const SlicePoint g{p0.x - p1.x + p2.x - p3.x, p0.y - p1.y + p2.y - p3.y};
  const SlicePoint h{q.x - p0.x, q.y - p0.y};

  const auto solveU = [&](double v) -> std::optional<QuadUV> {
    const double dx = e.x + g.x * v;
    const double dy = e.y + g.y * v;
    double u;
    if (std::abs(dx) > std::abs(dy)) {
      u = (h.x - f.x * v) / dx;
    } else if (std::abs(dy) > 1e-12) {
      u = (h.y - f.y * v) / dy;
    } else {
      return std::nullopt;
    }
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    return QuadUV{u, v};
  };

  const double a = g.x * f.y - g.y * f.x;
  const double b = h.x * g.y - h.y * g.x + f.y * e.x - f.x * e.y;
  const double c = h.x * e.y - h.y * e.x;
  if (std::abs(a) < (std::abs(b) + 1e-9) * 1e-9) {
    if (std::abs(b) < 1e-12) return std::nullopt;
    return solveU(-c / b);
  }
  const double d = b * b - 4 * a * c;
  if (d < 0) return std::nullopt;
  const double root = std::sqrt(d);
  const double first = (-b - root) / (2 * a);
  const double second = (root - b) / (2 * a);
  if (!inRootRange(first)) return solveU(second);
  const std::optional<QuadUV> near = solveU(first);
  if (near && inRootRange(near->u)) return near;
  // The first root can be the apex where the quad's extended sides meet.
  if (inRootRange(second)) {
    const std::optional<QuadUV> other = solveU(second);
    if (other && inRootRange(other->u)) return other;
  }
  return near;
}

double polygonArea(const std::vector<SlicePoint>& outline) {
  double sum = 0;
  for (size_t i = 0, n = outline.size(); i < n; ++i) {
    const SlicePoint& p = outline[i];
    const SlicePoint& q = outline[(i + 1) % n];
    sum += p.x * q.y - q.x * p.y;
  }
  return 0.5 * sum;
}

std::vector<std::array<uint32_t, 3>> triangulatePolygon(const std::vector<SlicePoint>& outline) {
  return EarClipper(outline).run();
}

QuadUV sliceUV(const Slice& slice, SlicePoint q) {
  if (const std::optional<QuadUV> uv = quadToUV(slice.corners, q)) return *uv;
  return {(q.x - slice.boundsMin.x) / std::max(slice.boundsMax.x - slice.boundsMin.x, 1e-9),
          (q.y - slice.boundsMin.y) / std::max(slice.boundsMax.y - slice.boundsMin.y, 1e-9)};
}

void fillSliceGeometry(Slice& slice) {
  if (slice.isPolygon && slice.outline.size() >= 3) {
    slice.triangles = triangulatePolygon(slice.outline);
  } else if (slice.outline.size() >= 4) {
    slice.triangles = {{0, 1, 2}, {0, 2, 3}};
  } else {
    slice.triangles.clear();
  }
  slice.outlineUV.resize(slice.outline.size());
  for (size_t i = 0; i < slice.outline.size(); ++i) {
    const QuadUV uv = sliceUV(slice, slice.outline[i]);
    slice.outlineUV[i] = {uv.u, uv.v};
  }
}

}  // namespace kes
