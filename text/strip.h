// The text strip: the whole text line rendered once on the CPU as a signed distance
// field, one byte per texel, edge at 128, or, for text drawn larger than the strip, as a
// multi-channel field (four 16-bit channels, see text/glyph_field.h). The scroll shader
// draws, repeats, outlines and scales the line from this one texture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kes::fonts {

// What to build. The renderer fills every field each frame; equal hashes mean equal.
struct StripRequest {
  std::string text;         // UTF-8
  std::string family;       // catalogue family name
  int32_t style = 0;        // 0 Regular, 1 Bold, 2 Italic, 3 Bold Italic
  float size = 96.0f;       // pixels per em
  float letterSpacing = 0;  // extra advance after every glyph, fraction of the size
  bool stacked = false;     // letters one below the other
  float padRatio = 0.14f;   // distance-field pad, fraction of the size
  bool magnified = false;   // drawn taller than the strip: a multi-channel field where the line allows
};

// 64-bit FNV-1a over text, family, (stacked + 2 * style + 8 * magnified) as int32, size, letterSpacing
// and padRatio as IEEE singles, all little-endian.
uint64_t requestHash(const StripRequest& request);

// A finished build; never changed once published.
//
// Texture layout, read by the scroll shader: the line is a canvas of stripW x stripH
// texels, y down. Up to 4096 texels wide it is the texture itself. A wider line is cut
// into bands of `seg` columns stacked as rows of a 4096-wide texture; band r holds
// canvas columns r*seg - margin ... r*seg + seg + margin - 1 (zeros past either end),
// so that the shader can filter across a band edge; its stripH then includes blank rows
// below the line that keep the coarsest mip level of one band out of the next.
struct Strip {
  bool ok = false;
  int32_t stripW = 0;
  int32_t stripH = 0;
  int32_t texW = 0;
  int32_t texH = 0;
  int32_t seg = 0;
  int32_t rows = 1;
  int32_t margin = 0;
  std::vector<uint8_t> pixels;  // texH rows of texW bytes, top row first
  // A multi-channel strip is never folded (rows 1, margin 0) and keeps its texels here,
  // texH rows of texW RGBA texels, instead of in `pixels`.
  bool multiChannel = false;
  float channelRange = 0;       // pixels of distance range of red, green and blue
  std::vector<uint16_t> multi;
  float pad = 0;                // pixels of distance range on each side of the edge
  float size = 0;               // pixels per em it was built at
  float baseline = 0;           // first baseline from the strip top
  float ascent = 0;
  float descent = 0;            // negative
  float advance = 0;            // row: total advance; stacked: letters x step
  float inset = 0;              // x of the first pen origin in the strip
  std::vector<float> glyphX;    // row layout: pen x of every glyph, then the total
  std::array<float, 4> ink{};   // left, right, top, bottom in strip pixels
  // Where the line has ink, so that drawing can skip the gaps between words: ascending
  // runs [begin, end) of canvas columns (stacked letters: rows) covered by some glyph's
  // ink box. Its field reaches `pad` further each way: whatever can show lies within that.
  // Runs closer than kRunGap are one. Not part of the texture or the hash.
  struct Run {
    int32_t begin = 0, end = 0;
  };
  static constexpr int32_t kRunGap = 4;
  std::vector<Run> runs;
  bool runsDown = false;        // runs are rows (stacked letters)
  uint64_t hash = 0;
  std::string fontName;         // "Family Style"
};

}  // namespace kes::fonts
