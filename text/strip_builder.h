// The strip builder: a text line, font and size in; the distance-field texture with
// its layout and line metrics out. Runs on the background worker.
#pragma once

#include <memory>
#include <vector>

#include "text/catalogue.h"
#include "text/font_data.h"
#include "text/strip.h"

namespace kes::fonts {

// Limits of one build.
constexpr float kMinStripSize = 8.0f;
constexpr float kMaxStripSize = 256.0f;
constexpr size_t kMaxStripCodePoints = 2000;
// Texture width of a folded line.
constexpr int kStripTextureWidth = 4096;
// Tallest texture every GL 4.1 implementation accepts; taller strips are built smaller.
constexpr int kMaxStripTextureHeight = 16384;

// One code point of the line, as the layout sees it.
struct GlyphEntry {
  FontPtr font;
  int glyph = 0;
  float scale = 0;    // pixels per font unit
  float advance = 0;  // pixels, letter spacing included
  char32_t codePoint = 0;
};

// Builds the strip for `request` with the installed fonts. Never empty; `ok` is false
// when no font resolves or the line cannot be made to fit a texture. Holds buildMutex.
std::shared_ptr<const Strip> buildStrip(const StripRequest& request);
// Same with an explicit catalogue.
std::shared_ptr<const Strip> buildStrip(const Catalogue& catalogue, const StripRequest& request);

// One glyph of the line as the builder lays it out at the request's size (before any
// shrinking to fit a texture; a magnified request at the multi-channel size when the
// builder picks that): left to right, its font and glyph index, the index of the
// first code point of its cluster, and where it is drawn in pixels from the first pen
// origin on the first baseline (y down).
struct PlacedGlyph {
  FontPtr font;
  int glyph = 0;
  size_t cluster = 0;
  double x = 0, y = 0;
};
std::vector<PlacedGlyph> placeGlyphs(const Catalogue& catalogue, const StripRequest& request);

// Texture layout for a canvas of strip.stripW x strip.stripH whose line is lineWidth
// pixels wide (before the minimum of 4): the canvas itself up to 4096, else folded into
// bands. Sets texW, texH, seg, rows, margin and zeroes pixels.
void layoutStripTexture(Strip& strip, int lineWidth);

// Merges `count` canvas texels starting at (x, y) into the texture by per-texel maximum,
// into every band that stores those columns. Texels outside the canvas are dropped.
void mergeCanvasRow(Strip& strip, int x, int y, const uint8_t* texels, int count);

}  // namespace kes::fonts
