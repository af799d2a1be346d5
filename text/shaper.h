// Shaping: from the code points of one run (one font, one direction, one script) to the
// glyphs that draw it and where they go, by HarfBuzz over the bytes the font was loaded
// from. Joining, reordering, marks, ligatures and kerning all come from here; the
// outlines are still drawn by stb_truetype. This is the only file that knows HarfBuzz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/font_data.h"

namespace kes::fonts {

struct ShapedGlyph {
  uint32_t glyph = 0;    // glyph index; 0 where the font lacks the cluster's characters
  uint32_t cluster = 0;  // index in the line of the first code point this glyph draws
  // Font units, y up. The pen moves by the advance after the glyph is drawn at its offset.
  int32_t xAdvance = 0, yAdvance = 0, xOffset = 0, yOffset = 0;
};

// ISO 15924 script tags as four packed letters ('Arab', 'Latn', ...).
using ScriptTag = uint32_t;
constexpr ScriptTag kScriptCommon = 0x5A797979u;     // 'Zyyy': digits, punctuation, spaces
constexpr ScriptTag kScriptInherited = 0x5A696E68u;  // 'Zinh': combining marks
constexpr ScriptTag kScriptUnknown = 0x5A7A7A7Au;    // 'Zzzz'

// The script a character belongs to (Unicode's Script property).
ScriptTag scriptOf(char32_t c);

struct ShapeRun {
  size_t start = 0, end = 0;  // [start, end) in the line
  bool rightToLeft = false;
  ScriptTag script = 0;  // 0: guessed from the run's characters
};

// Shapes line[run.start, run.end) with `font`, the rest of the line serving as context
// (so an Arabic letter joins across the run's ends). Glyphs are appended to `out` in
// visual order, left to right, also for a right-to-left run. Appends nothing when the
// font did not load or the run is empty. Safe to call from several threads at once.
void shapeRun(const FontPtr& font, const std::vector<char32_t>& line, const ShapeRun& run,
              std::vector<ShapedGlyph>& out);

}  // namespace kes::fonts
