// Which font draws a grapheme cluster: the strip's primary font when it has every
// character, else a font that has them, found in a fixed order. A strip may draw with
// several fallback fonts; each is loaded once per strip.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/catalogue.h"
#include "text/font_data.h"

namespace kes::fonts {

// Scripts that have families of their own to fall back on.
enum class FallbackScript : uint8_t {
  None,  // Latin, Greek, Cyrillic, punctuation, digits and everything not listed below
  Han,
  Kana,
  Hangul,
  Arabic,
  Hebrew,
  Devanagari,
  Indic,  // Bengali to Sinhala
  Thai,
  Symbols,  // arrows, technical and geometric symbols, dingbats, emoji
  Count
};

// The script of one code point as far as fallback cares.
FallbackScript fallbackScript(char32_t c);

// Default-ignorable code points (joiners, variation selectors, tags, bidi controls): a
// font needs no glyph of its own for them.
bool isDefaultIgnorable(char32_t c);

// Preferred families of a script, Windows names first, then those of common Linux font
// packages; empty for None.
const std::vector<std::string_view>& scriptFamilies(FallbackScript script);

// The fonts one strip draws with besides its primary font. Start every strip with an
// empty one; it lives on the building thread only (under buildMutex, like loadFont).
struct FallbackFonts {
  // A catalogue face tried in this strip and its font, loaded at most once; a face whose
  // font did not load keeps its failed font, so it is not read again.
  struct Tried {
    const Face* face = nullptr;
    FontPtr font;
  };
  std::vector<Tried> tried;

  // Name lists resolved to catalogue faces on first use (regular face of each family).
  std::optional<std::vector<const Face*>> listFaces;
  std::array<std::optional<std::vector<const Face*>>, size_t(FallbackScript::Count)> scriptFaces;
  // Every catalogue face with outlines and stored coverage, each family's regular face
  // first, on first use.
  std::optional<std::vector<const Face*>> coveredFaces;
  // Answers so far by the cluster's characters that need a glyph; an empty font when no
  // fallback has them.
  std::unordered_map<std::u32string, FontPtr> byCluster;

  // The loaded font of `face`, from `tried` or loaded now.
  FontPtr fontOf(const Face& face);
};

// The font that draws every code point of one grapheme cluster (marks stay with their
// base): the primary when it has them all; else glyphFallbacks in order, skipping fonts
// without outlines or lacking a character; else the preferred families of the script of
// the cluster's first character that has one; else any catalogue face whose stored
// coverage has them all; else the primary (its missing-glyph box, one per cluster).
// Default-ignorable code points need no glyph; a cluster of only those is the primary's.
// Called under buildMutex. Returns the primary as given when it is empty or did not load.
FontPtr fontForCluster(const Catalogue& catalogue, const FontPtr& primary, FallbackFonts& fallbacks,
                       const char32_t* cps, size_t count);

}  // namespace kes::fonts
