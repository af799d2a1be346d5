// The plain ear clipping, word for word: scan from the start for the first ear, cut it,
// start again. Quadratic or worse; kept only as the yardstick that the product's
// faster clipping must match triangle for triangle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "slices/slice_geometry.h"

namespace kes::test {

inline std::vector<std::array<uint32_t, 3>> referenceEarClipping(const std::vector<SlicePoint>& pts,
                                                                 uint32_t maxEars = kMaxEars) {
  std::vector<std::array<uint32_t, 3>> out;
  const size_t n = pts.size();
  if (n < 3) return out;
  // A positive polygonArea counts as clockwise, and that sign sets which way a corner must turn to
  // be convex.
  const bool clockwise = polygonArea(pts) > 0;
  std::vector<uint32_t> list(n);
  for (size_t i = 0; i < n; ++i) list[i] = uint32_t(i);
  const auto side = [](const SlicePoint& a, const SlicePoint& b, const SlicePoint& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  };
  uint32_t ears = 0;
  while (list.size() > 3) {
    // Reaching the ear limit returns the ears cut so far and leaves the remaining corners
    // unfilled.
    if (ears >= maxEars) return out;
    const size_t m = list.size();
    bool cut = false;
    for (size_t j = 0; j < m && !cut; ++j) {
      const uint32_t p = list[(j + m - 1) % m], c = list[j], x = list[(j + 1) % m];
      const SlicePoint &a = pts[p], &b = pts[c], &d = pts[x];
      const double turn = (b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x);
      // Corners that turn less than 1e-12 the polygon's way are skipped, including collinear and
      // reflex ones.
      if (!(clockwise ? turn > 1e-12 : turn < -1e-12)) continue;
      bool ear = true;
      for (uint32_t q : list) {
        if (q == p || q == c || q == x) continue;
        const double d1 = side(a, b, pts[q]), d2 = side(b, d, pts[q]), d3 = side(d, a, pts[q]);
        const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
        const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
        // Any other remaining point inside or on the triangle's edges, including a repeat of one
        // of its corners, blocks the ear.
        if (!(negative && positive)) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      // For the square (0,0),(10,0),(10,10),(0,10), j = 0 gives turn 100, so the first ear is {3,
      // 0, 1}.
      out.push_back({p, c, x});
      list.erase(list.begin() + std::ptrdiff_t(j));
      ++ears;
      cut = true;
    }
    // If no corner is an ear, the rest is fanned from list[0], giving m − 2 triangles.
    if (!cut) {
      for (size_t k = 2; k < m; ++k) out.push_back({list[0], list[k - 1], list[k]});
      return out;
    }
  }
  // A three-point input skips the loop and gives one triangle, even if it is degenerate.
  if (list.size() == 3) out.push_back({list[0], list[1], list[2]});
  return out;
}

}  // namespace kes::test
