// The pieces of the items a frame shows, cut on the CPU for the lean item program. Every
// item box is clipped to exactly the row and period window in which the full-screen layout
// visits it, so each pixel sees the same item evaluations; pieces are clipped to each area
// triangle, mapped to clip space and listed in reverse visiting order, so that ordinary
// "over" blending stacks them as the layout's own accumulation does.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The area's triangles bucketed by a grid over its uv bounds, so that a piece meets only
// the triangles near it, however fine the mask.
struct TriangleGrid {
  int nx = 1, ny = 1;
  double x0 = 0, y0 = 0, sx = 0, sy = 0;  // cells per uv unit
  std::vector<uint32_t> first;  // per cell, where its triangles start in `items`; then the end
  std::vector<uint32_t> items;  // triangle indices, ascending within a cell
  std::vector<uint32_t> mark;   // per triangle, the last look-up that met it
  std::vector<uint32_t> found;  // the last look-up's triangles
  uint32_t lookup = 0;
};

// The spans of the text box cut as pieces, and the band of a folded strip each reads.
struct TextPieces {
  std::vector<double> spans;
  std::vector<int> bands;
  struct Scratch {
    std::vector<double> spans;
    std::vector<int> bands;
  } scratch;
};

// One area's triangles and their grid, kept while the areas and the output size stay.
struct PreparedArea {
  std::vector<AreaTriangle> triangles;
  TriangleGrid grid;
};
}  // namespace detail

class ItemGeometry {
 public:
  // Floats per vertex: clip position (2); the piece's anchor, a pixel centre relative to the
  // viewport (2); the position in the item's box there, in line heights (2); its change
  // per pixel, as the columns of a 2 x 2 matrix (4); the area's (turned) height in pixels (1);
  // kind (1: 1 picture, 0 text, -r text read from band r of a folded strip). All but the
  // clip position are the same over a piece.
  static constexpr int kFloatsPerVertex = 12;
  // The cut's bound, in steps: a piece placed or clipped to its window, a grid cell or a
  // triangle looked at, a vertex written (which the driver then takes in on the render
  // call). Past it the frame is drawn by the full-screen program instead, whose cost on the
  // render call does not grow with the scene: tiny periods, a host's values far beyond their
  // ranges, dense rows in fine masks. About 2 ms of a render call on a software rasteriser;
  // the host's own range keeps its busiest scenes (Repeat 40 in 16 slices) well within it.
  static constexpr size_t kMostCutSteps = 16384;
  static constexpr size_t kMostVertices = kMostCutSteps;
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
  // The cut steps the last build took (up to where it stopped, when it did).
  size_t steps() const { return steps_; }
  size_t vertexCount() const { return vertices_.size() / kFloatsPerVertex; }

 private:
  std::vector<float> vertices_;
  size_t steps_ = 0;
  const fonts::Strip* strip_ = nullptr;
  detail::TextPieces pieces_;  // reused by every build
  // Per area, worked out once for the areas and output size in `preparedFor_`.
  std::vector<detail::PreparedArea> prepared_;
  std::vector<float> preparedFor_;
  int preparedWidth_ = 0, preparedHeight_ = 0;
};

}  // namespace kes
