// From a family name and a "Font Style" index to one loaded font, and from a character
// to the font that draws it: the chosen font when it has the glyph, otherwise one
// fallback font per strip (text/fallback.h chooses per grapheme cluster among several).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "text/catalogue.h"
#include "text/font_data.h"

namespace kes::fonts {

// "Font Style" option values; bold is wanted for 1 and 3, italic for 2 and 3.
enum StyleIndex : int { kRegular = 0, kBold = 1, kItalic = 2, kBoldItalic = 3 };

// Substitutes when the requested family is not installed.
inline constexpr std::array<std::string_view, 4> familyFallbacks{"Arial", "Helvetica",
                                                                 "DejaVu Sans", "Segoe UI"};
// Where a character missing from the chosen font is looked for.
inline constexpr std::array<std::string_view, 7> glyphFallbacks{
    "Arial Unicode MS", "Arial", "Helvetica", "Segoe UI", "DejaVu Sans", "Liberation Sans",
    "Noto Sans"};

// Each lookup exists twice: over an explicit catalogue, and over families() (which scans
// on first use). Only resolveFont, lookupGlyph and fontForCluster need buildMutex held.

// Index of the family whose name equals `name` trimmed, ignoring ASCII case; -1 if none.
int findFamily(const Catalogue& catalogue, std::string_view name);
int findFamily(std::string_view name);

// Index of the first name that findFamily finds; else 0, or -1 for an empty catalogue.
template <typename Names>
int findFirstFamily(const Catalogue& catalogue, const Names& names) {
  for (const auto& name : names) {
    const int index = findFamily(catalogue, name);
    if (index >= 0) return index;
  }
  return catalogue.empty() ? -1 : 0;
}
template <typename Names>
int findFirstFamily(const Names& names) {
  return findFirstFamily(families(), names);
}
inline int findFirstFamily(std::initializer_list<std::string_view> names) {
  return findFirstFamily(families(), names);
}

// The face of `family` that best matches a style index (weight nearest 400 or 700, the
// right slant, plain "Regular" preferred, condensed widths avoided); nullptr when the
// family has no faces. Ties go to the face listed first.
const Face* pickFace(const Family& family, int style);

struct ResolvedFont {
  FontPtr font;            // loaded and ok
  std::string familyName;  // the family's catalogue display name
  std::string styleName;   // the chosen face's style
};

// The font for a strip: the family (or its substitutes, or the first family), its best
// face for the style, loaded. Faces without outlines are never chosen: a family of only
// such faces is replaced like one that is not installed, and one line is logged when it
// is asked for (again only after another such family was). Nothing when no family has a
// face with outlines or the chosen face does not load; no other face is tried then.
std::optional<ResolvedFont> resolveFont(const Catalogue& catalogue, std::string_view family,
                                        int style);
std::optional<ResolvedFont> resolveFont(std::string_view family, int style);

struct GlyphChoice {
  FontPtr font;       // the primary font or the strip's fallback font
  int glyph = 0;      // glyph index in `font`; 0 draws its missing-glyph shape
  float scale = 0.f;  // pixels per font unit for the requested size
};

// The font and glyph that draw `codePoint` at `sizePx` pixels per em. `fallback` is the
// strip's fallback slot: empty at the start of a strip, filled here with the first
// installed, loadable family of glyphFallbacks the first time a character is missing.
// A space always comes from the primary font.
GlyphChoice lookupGlyph(const Catalogue& catalogue, const FontPtr& primary, FontPtr& fallback,
                        uint32_t codePoint, float sizePx);
GlyphChoice lookupGlyph(const FontPtr& primary, FontPtr& fallback, uint32_t codePoint,
                        float sizePx);

}  // namespace kes::fonts
