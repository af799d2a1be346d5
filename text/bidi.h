// Bidirectional order of one line: the Unicode Bidirectional Algorithm (UAX #9, Unicode 15.0)
// for a single paragraph, giving every code point its embedding level, and the visual order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kes::fonts {

enum class BaseDirection { Auto, LeftToRight, RightToLeft };

// [start,end) in logical code point indices.
struct BidiRun {
  size_t start = 0, end = 0;
  uint8_t level = 0;
};

struct BidiParagraph {
  uint8_t paragraphLevel = 0;  // 0 or 1
  // Resolved level per code point, after rule L1. Characters removed by rule X9 (embedding and
  // override controls, boundary neutrals) get the level of the preceding character, or the
  // paragraph level at the start.
  std::vector<uint8_t> levels;
};

// Auto takes the direction of the first strong letter outside isolates (left to right if none).
BidiParagraph resolveBidi(const std::vector<char32_t>& text,
                          BaseDirection base = BaseDirection::Auto);

// Rule L2: logical indices in visual order, left to right.
std::vector<size_t> visualOrder(const std::vector<uint8_t>& levels);

// Maximal runs of one level in visual order, left to right. An odd run reads right to left.
std::vector<BidiRun> visualRuns(const std::vector<uint8_t>& levels);

// Bidi_Mirroring_Glyph; c itself when it has none.
char32_t mirrorOf(char32_t c);

// Bidi_Class property values, in the short names of the Unicode data files.
enum class BidiClass : uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON,
  LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};

// Bidi_Class of a code point, with the defaults of unassigned ones; L beyond U+10FFFF.
BidiClass bidiClassOf(char32_t c);

}  // namespace kes::fonts
