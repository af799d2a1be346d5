// The pieces of the items a frame shows, cut on the CPU for the lean item program. Every
// item box is clipped to exactly the row and period window in which the full-screen layout
// visits it, so each pixel sees the same item evaluations; pieces are clipped to each area
// triangle, mapped to clip space and listed in reverse visiting order, so that ordinary
// "over" blending stacks them as the layout's own accumulation does.
#pragma once

#include <cstddef>
#include <vector>

#include "scroller/layout.h"

namespace kes {

namespace detail {
// One area triangle (or a convex quad of two triangles with one map), worked out once
// per area: its uv bounds, its sides, and the affine maps from uv to clip space and to
// output pixels.
struct AreaTriangle {
  double uvMin[2], uvMax[2];
  double side[4][4];  // per side: x0, y0, x1 - x0, y1 - y0
  int sides;
  double sign;
  double m[6];                // clip = m uv, row-major with offsets
  double G[4], g0[2], Gi[4];  // pixels = G uv + g0, and G's inverse
};
}  // namespace detail

class ItemGeometry {
 public:
  // Floats per vertex: clip position (2); the piece's anchor, a pixel centre relative to the
  // viewport (2); the position in the item's box there, in line heights (2); its change
  // per pixel, as the columns of a 2 x 2 matrix (4); the area's (turned) height in pixels (1);
  // kind (1: 0 text, 1 picture). All but the clip position are the same over a piece.
  static constexpr int kFloatsPerVertex = 12;
  // Past this the frame is drawn by the full-screen program instead: tiny periods or a
  // host's "Repeat" far beyond its range would otherwise cost more on the CPU than the
  // layout costs per pixel. 2^18 vertices is 12 MB of vertex data; the host's own range
  // (Repeat 40 of the smallest items with no gaps) stays within it. Text cut to the strip's
  // runs adds pieces per item; where visits times pieces would pass 2^20 the text is cut as
  // one box instead, so the runs never make a frame fall back.
  static constexpr size_t kMostVertices = size_t(1) << 18;
  // Slice areas with more triangle corners than this are drawn by the full-screen program.
  static constexpr size_t kMostAreaVertices = 3 * 4096;

  // `areaVertices` are the area mesh's triangles (AreaMesh layout); `fullOutput` tells that
  // its one area is the whole output, which the clip space bounds already. `pad` is the
  // field pad the text sampler is given; the output size is the viewport's. False when the pieces would pass the bound; the
  // vertices are then empty. Reuses its buffer: a steady frame allocates nothing.
  bool build(const Uniforms& u, float pad, const std::vector<float>& areaVertices,
             bool fullOutput, int outputWidth, int outputHeight);

  // The strip whose runs narrow the text pieces of the next builds to where its glyphs lie
  // (null, or no runs: the whole text box). It must outlive those builds.
  void setStrip(const fonts::Strip* strip) { strip_ = strip; }

  const std::vector<float>& vertices() const { return vertices_; }
  size_t vertexCount() const { return vertices_.size() / kFloatsPerVertex; }

 private:
  std::vector<float> vertices_;
  const fonts::Strip* strip_ = nullptr;
  std::vector<double> spans_;  // reused by every build
  std::vector<detail::AreaTriangle> triangles_;  // the current area's, worked out once
};

}  // namespace kes
