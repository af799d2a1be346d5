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
//  4. Points in a triangle are looked up in a tree of boxes that halves its points at
//     every level, so its boxes follow the outline however its points are spread. Each
//     box counts the points not yet cut away. A box is skipped when it is empty, or when
//     it lies so far beyond one side of the triangle that the rounded inside test could
//     count none of its points; the bound holds for needle-thin triangles as well.
//  5. The work is counted (corners evaluated, boxes opened, points tested), so a caller
//     can stop after a given amount and go on later with the same state.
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

// Every outline point in a tree of boxes: each box holds half of its parent's points,
// split across the box's longer side. A grid of equal cells over the outline's bounds
// cannot follow the points: a tall thin outline makes it one column of many rows.
class PointTree {
 public:
  explicit PointTree(const std::vector<SlicePoint>& pts) : pts_(pts) {
    const size_t n = pts.size();
    if (n < 3 || n >= kNone) return;
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const SlicePoint& p : pts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    const double diagonal = std::hypot(x1 - x0, y1 - y0);
    // Far from these, products of coordinate differences overflow or lose their
    // relative precision, and the bound below no longer holds.
    if (!(diagonal > 1e-100) || !(diagonal < 1e100)) return;
    // Each side test errs by at most 2 eps |edge|_1 |point - corner|_max: eight times that.
    slack_ = 16 * DBL_EPSILON * diagonal;
    items_.resize(n);
    for (size_t i = 0; i < n; ++i) items_[i] = uint32_t(i);
    leafOf_.assign(n, kNone);
    nodes_.reserve(4 * (n / kLeafPoints + 1));
    build(0, uint32_t(n), kNone);
    enabled_ = true;
  }

  bool enabled() const { return enabled_; }

  void remove(uint32_t point) {
    if (!enabled_) return;
    for (uint32_t k = leafOf_[point]; k != kNone; k = nodes_[k].parent) --nodes_[k].alive;
  }

  // Calls visit(index) for every remaining point that the inside test could count in or
  // on the triangle (a, b, c) with the turn `turn` (not 0), until visit returns true.
  // Adds the boxes opened to `work`.
  template <typename Visit>
  void visitNear(const SlicePoint& a, const SlicePoint& b, const SlicePoint& c, double turn, uint64_t& work,
                 Visit&& visit) const {
    // The three side values of any point add up to the turn. So when the rounded values
    // are all of the turn's sign, or all against it, each true value is at most two
    // rounding errors against it (or the turn's own error); a box whose every point is
    // further than that beyond one side holds nothing the test could count.
    const double s = turn > 0 ? 1 : -1;
    const SlicePoint* from[3] = {&a, &b, &c};
    const SlicePoint* to[3] = {&b, &c, &a};
    double ex[3], ey[3], limit[3];
    double perimeter = 0;
    for (int j = 0; j < 3; ++j) {
      ex[j] = to[j]->x - from[j]->x;
      ey[j] = to[j]->y - from[j]->y;
      perimeter += std::abs(ex[j]) + std::abs(ey[j]);
    }
    for (int j = 0; j < 3; ++j) limit[j] = -(slack_ * (perimeter + std::abs(ex[j]) + std::abs(ey[j])) + 1e-300);

    uint32_t stack[kMaxDepth];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const Node& node = nodes_[stack[--top]];
      ++work;
      if (node.alive == 0) continue;
      bool beyond = false;
      for (int j = 0; j < 3 && !beyond; ++j) {
        // The box corner furthest to the inner side of this edge.
        const double px = -s * ey[j] > 0 ? node.x1 : node.x0;
        const double py = s * ex[j] > 0 ? node.y1 : node.y0;
        beyond = s * (ex[j] * (py - from[j]->y) - ey[j] * (px - from[j]->x)) < limit[j];
      }
      if (beyond) continue;
      if (node.left == kNone) {
        for (uint32_t i = node.begin; i < node.end; ++i) {
          ++work;
          if (visit(items_[i])) return;
        }
        continue;
      }
      stack[top++] = node.right;
      stack[top++] = node.left;
    }
  }

 private:
  static constexpr uint32_t kLeafPoints = 8;
  // Halving from below 2^32 points down to leaves of kLeafPoints: far fewer levels.
  static constexpr int kMaxDepth = 64;

  struct Node {
    double x0, y0, x1, y1;  // bounds of the box's points
    uint32_t begin, end;    // its points in items_
    uint32_t alive;         // of them, those not yet cut away
    uint32_t parent, left, right;
  };

  uint32_t build(uint32_t begin, uint32_t end, uint32_t parent) {
    const uint32_t index = uint32_t(nodes_.size());
    nodes_.push_back({});
    Node node{};
    const SlicePoint& first = pts_[items_[begin]];
    node.x0 = node.x1 = first.x;
    node.y0 = node.y1 = first.y;
    for (uint32_t i = begin; i < end; ++i) {
      const SlicePoint& p = pts_[items_[i]];
      node.x0 = std::min(node.x0, p.x);
      node.x1 = std::max(node.x1, p.x);
      node.y0 = std::min(node.y0, p.y);
      node.y1 = std::max(node.y1, p.y);
    }
    node.begin = begin;
    node.end = end;
    node.alive = end - begin;
    node.parent = parent;
    node.left = node.right = kNone;
    if (end - begin > kLeafPoints) {
      const uint32_t mid = begin + (end - begin) / 2;
      const bool across = node.x1 - node.x0 >= node.y1 - node.y0;
      std::nth_element(items_.begin() + begin, items_.begin() + mid, items_.begin() + end,
                       [&](uint32_t i, uint32_t j) { return across ? pts_[i].x < pts_[j].x : pts_[i].y < pts_[j].y; });
      node.left = build(begin, mid, index);
      node.right = build(mid, end, index);
    } else {
      for (uint32_t i = begin; i < end; ++i) leafOf_[items_[i]] = index;
    }
    nodes_[index] = node;
    return index;
  }

  const std::vector<SlicePoint>& pts_;
  bool enabled_ = false;
  double slack_ = 0;
  std::vector<Node> nodes_;        // nodes_[0] is the root
  std::vector<uint32_t> items_;    // point indices, each box's a contiguous run
  std::vector<uint32_t> leafOf_;   // per point, the leaf box that holds it
};

}  // namespace

class EarClipping::Clipper {
 public:
  explicit Clipper(const std::vector<SlicePoint>& pts) : pts_(pts), tree_(pts) {
    const size_t n = pts_.size();
    if (n < 3) {
      done_ = true;
      return;
    }
    out_.reserve(n - 2);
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
    remaining_ = n;
    work_ = n;
  }

  bool done() const { return done_; }
  uint64_t work() const { return work_; }
  std::vector<Triangle> take() { return std::move(out_); }

  bool advance(uint64_t budget) {
    const uint64_t stop = work_ + std::min(budget, UINT64_MAX - work_);
    while (!done_ && remaining_ > 3) {
      if (ears_ >= kMaxEars) {
        done_ = true;
        break;
      }
      if (work_ >= stop) return false;
      const uint32_t ear = firstEar(stop);
      if (ear == kPaused) return false;
      if (ear == kNone) {
        // No ear left: the outline crosses itself. Fill what remains as a fan.
        for (uint32_t k = next_[head_], l = next_[k]; l != head_; k = l, l = next_[l]) out_.push_back({head_, k, l});
        done_ = true;
        break;
      }
      cut(ear);
    }
    if (!done_) {
      if (remaining_ == 3) out_.push_back({head_, next_[head_], next_[next_[head_]]});
      done_ = true;
    }
    return true;
  }

 private:
  enum State : uint8_t { kUnknown, kReflex, kBlocked, kEar };
  using Heap = std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>>;
  struct BlockedLink {
    uint32_t corner;
    uint32_t next;
  };
  static constexpr uint32_t kPaused = kNone - 1;

  void cut(uint32_t ear) {
    const uint32_t p = prev_[ear], nx = next_[ear];
    out_.push_back({p, ear, nx});
    next_[p] = nx;
    prev_[nx] = p;
    alive_[ear] = 0;
    tree_.remove(ear);
    if (ear == head_) head_ = nx;
    --remaining_;
    ++ears_;
    reconsider(p);
    reconsider(nx);
    for (uint32_t i = blockedHead_[ear]; i != kNone; i = blockedLinks_[i].next) {
      const uint32_t w = blockedLinks_[i].corner;
      if (alive_[w] && state_[w] == kBlocked && blocker_[w] == ear) reconsider(w);
    }
    blockedHead_[ear] = kNone;
  }

  void reconsider(uint32_t v) {
    state_[v] = kUnknown;
    waiting_.push(v);
  }

  // The remaining corner with the smallest outline index that is an ear; kNone when
  // there is none, kPaused when the work reached `stop` before the answer.
  uint32_t firstEar(uint64_t stop) {
    while (!waiting_.empty()) {
      if (work_ >= stop) return kPaused;
      const uint32_t v = waiting_.top();
      waiting_.pop();
      if (!alive_[v] || state_[v] != kUnknown) continue;
      evaluate(v);
      if (state_[v] == kEar) return v;
    }
    return kNone;
  }

  void evaluate(uint32_t v) {
    ++work_;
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
    if (tree_.enabled()) {
      tree_.visitNear(a, b, c, turn, work_, test);
    } else {
      for (uint32_t q = next_[n]; q != p; q = next_[q]) {
        ++work_;
        if (test(q)) break;
      }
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
  PointTree tree_;
  bool clockwise_ = false;
  bool done_ = false;
  uint32_t head_ = 0;  // the first remaining point in outline order
  size_t remaining_ = 0;
  uint32_t ears_ = 0;
  uint64_t work_ = 0;
  std::vector<Triangle> out_;
  std::vector<uint32_t> prev_, next_;
  std::vector<uint8_t> alive_;
  std::vector<State> state_;
  std::vector<uint32_t> blocker_;      // the point inside a blocked corner's triangle
  std::vector<uint32_t> blockedHead_;  // per point, the corners it blocks (links)
  std::vector<BlockedLink> blockedLinks_;
  Heap waiting_;
};

EarClipping::EarClipping(const std::vector<SlicePoint>& outline) : clipper_(std::make_unique<Clipper>(outline)) {}
EarClipping::~EarClipping() = default;
bool EarClipping::advance(uint64_t work) { return clipper_->advance(work); }
uint64_t EarClipping::work() const { return clipper_->work(); }
std::vector<std::array<uint32_t, 3>> EarClipping::takeTriangles() { return clipper_->take(); }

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
  EarClipping clipping(outline);
  clipping.advance(UINT64_MAX);
  return clipping.takeTriangles();
}

QuadUV sliceUV(const Slice& slice, SlicePoint q) {
  if (const std::optional<QuadUV> uv = quadToUV(slice.corners, q)) return *uv;
  return {(q.x - slice.boundsMin.x) / std::max(slice.boundsMax.x - slice.boundsMin.x, 1e-9),
          (q.y - slice.boundsMin.y) / std::max(slice.boundsMax.y - slice.boundsMin.y, 1e-9)};
}

void fillSliceGeometry(Slice& slice) {
  std::unique_ptr<EarClipping> clipping;
  uint64_t spent = 0;
  fillSliceGeometry(slice, clipping, UINT64_MAX, spent);
}

bool fillSliceGeometry(Slice& slice, std::unique_ptr<EarClipping>& clipping, uint64_t work, uint64_t& spent) {
  if (slice.isPolygon && slice.outline.size() >= 3) {
    if (!clipping) clipping = std::make_unique<EarClipping>(slice.outline);
    const uint64_t before = clipping->work();
    const bool complete = clipping->advance(work);
    spent += clipping->work() - before;
    if (!complete) return false;
    slice.triangles = clipping->takeTriangles();
    clipping.reset();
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
  spent += slice.outline.size();
  return true;
}

}  // namespace kes
