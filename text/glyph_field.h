// Signed distance field of one glyph, for straight, quadratic (TrueType) and cubic
// (CFF) outlines alike.
#pragma once

#include <cstdint>
#include <vector>

struct stbtt_fontinfo;

namespace kes::fonts {

// One glyph's tile: the glyph's bitmap box grown by pad on every side.
struct GlyphField {
  int width = 0;   // 0 when the glyph has no box (space, empty outline)
  int height = 0;
  int x0 = 0;      // tile offset from the pen position: box left - pad
  int y0 = 0;      // box top - pad, y down
  std::vector<uint8_t> pixels;  // height rows of width bytes
};

// Texel value v = clamp(128 + d * 128 / pad, 0, 255) truncated, d the distance in pixels
// from the texel centre to the outline, positive inside (non-zero winding).
GlyphField glyphDistanceField(const stbtt_fontinfo& font, int glyph, float scale, int pad);

}  // namespace kes::fonts
