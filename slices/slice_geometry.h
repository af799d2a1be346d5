// Shape of a slice for drawing: where a point lies inside the slice's four corners, and
// the triangles that fill its outline. Pure functions over composition pixels; the
// reader runs them on the worker so the render thread only copies the results.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "slices/slice_set.h"

namespace kes {

struct QuadUV {
  double u = 0;  // along p0 -> p1
  double v = 0;  // along p0 -> p3
};

// The (u, v) with q = p0 + u (p1 - p0) + v (p3 - p0) + u v (p0 - p1 + p2 - p3); empty when
// the quad is degenerate around q. Not clamped: points outside give values outside 0 ... 1.
std::optional<QuadUV> quadToUV(const std::array<SlicePoint, 4>& quad, SlicePoint q);

// Signed area of the closed outline (shoelace); positive when it runs clockwise on screen.
double polygonArea(const std::vector<SlicePoint>& outline);

// Ear clipping of the outline into triangles of outline indices. When no ear is left
// (a self-intersecting outline) the rest is filled as a fan; after kMaxEars ears the
// rest stays unfilled. Far below the quadratic cost of rescanning on big outlines.
constexpr uint32_t kMaxEars = 100000;
std::vector<std::array<uint32_t, 3>> triangulatePolygon(const std::vector<SlicePoint>& outline);

// The same clipping in instalments, for a thread that must not be held for the whole of
// a huge outline. Work is counted in corners and points looked at. The outline must
// stay unchanged and alive while the object lives.
class EarClipping {
 public:
  explicit EarClipping(const std::vector<SlicePoint>& outline);
  ~EarClipping();
  EarClipping(const EarClipping&) = delete;
  EarClipping& operator=(const EarClipping&) = delete;

  // Goes on until the triangles are complete (true) or about `work` more units are spent.
  bool advance(uint64_t work);
  // Units spent so far.
  uint64_t work() const;
  // The triangles, once advance has returned true.
  std::vector<std::array<uint32_t, 3>> takeTriangles();

 private:
  class Clipper;
  std::unique_ptr<Clipper> clipper_;
};

// (u, v) of an outline point in its slice: the corners' inverse bilinear position, or
// the position in the outline's bounding box when the corners cannot place it.
QuadUV sliceUV(const Slice& slice, SlicePoint q);

// Fills `triangles` and `outlineUV` of a slice whose corners, outline and bounds are set.
void fillSliceGeometry(Slice& slice);
// The same in instalments of about `work` units; `clipping` carries a masked slice's
// clipping from one call to the next. True when the slice is complete; `spent` grows
// by the units used.
bool fillSliceGeometry(Slice& slice, std::unique_ptr<EarClipping>& clipping, uint64_t work, uint64_t& spent);

}  // namespace kes
