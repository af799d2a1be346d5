// Signed distance field of one glyph, for straight, quadratic (TrueType) and cubic
// (CFF) outlines alike.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

struct stbtt_fontinfo;

namespace kes::fonts {

// One glyph's tile, the glyph's bitmap box grown by pad on every side, or a part of it.
struct GlyphField {
  int width = 0;   // 0 when the glyph has no box (space, empty outline) or no part is asked
  int height = 0;
  int x0 = 0;      // offset of the first texel from the pen position (tile: box left - pad)
  int y0 = 0;      // the same vertically, y down (tile: box top - pad)
  std::vector<uint8_t> pixels;  // height rows of width bytes
};

// Texels [x0, x1) x [y0, y1) of a tile, counted from its top left texel.
struct TileWindow {
  int x0, y0, x1, y1;
};

// Texel value v = clamp(128 + d * 128 / pad, 0, 255) truncated, d the distance in pixels
// from the texel centre to the outline of the filled shape, positive inside (non-zero
// winding). The whole tile.
GlyphField glyphDistanceField(const stbtt_fontinfo& font, int glyph, float scale, int pad);
// Only the texels of `window` (cut to the tile), so that a glyph far larger than the
// canvas costs only what lands on it.
GlyphField glyphDistanceField(const stbtt_fontinfo& font, int glyph, float scale, int pad,
                              const TileWindow& window);

// The multi-channel field of a glyph, for text drawn larger than its strip. Four 16-bit
// channels per texel: red, green and blue hold signed pseudo-distances to the edges of
// their colour (the outline cut into edges at its corners, coloured so that the two
// edges meeting at a corner share exactly one channel); the median of the three,
// interpolated, keeps corners sharp at any magnification. Alpha holds the true distance,
// for outlines and far from the edge. v = round(clamp(32768 + d * 32768 / range, 0,
// 65535)), range kMultiChannelRange for red, green and blue and pad for alpha. Same tile
// and window as the single-channel field.
constexpr float kMultiChannelRange = 4.0f;

// Leaves new elements of a plain type unset: a field writes every texel, and zeroing
// megabytes first costs as much as a good part of computing them.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct MultiField {
  int width = 0;
  int height = 0;
  int x0 = 0;
  int y0 = 0;
  std::vector<uint16_t, UnsetAllocator<uint16_t>> texels;  // height rows of width RGBA texels
};

MultiField glyphMultiChannelField(const stbtt_fontinfo& font, int glyph, float scale, int pad,
                                  const TileWindow& window);

}  // namespace kes::fonts
