// Composition of a letter followed by combining marks into one precomposed letter, so
// that decomposed text (as some keyboards and copy sources produce it) draws with the
// font's own accented glyphs instead of a floating mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kes::fonts {

struct ComposePair {
  uint16_t base;
  uint16_t mark;
  uint16_t composed;
};

// The letter + mark pairs that compose into one letter of U+00C0-U+024F or
// U+1E00-U+1EFF (marks U+0300-U+036F), sorted by base then mark.
extern const ComposePair kComposeTable[];
extern const size_t kComposeTableSize;

// The composed letter for (base, mark), or 0 when the pair is not in the table.
char32_t composePair(char32_t base, char32_t mark);

// Replaces every letter + mark pair of the table by its composed letter, repeatedly, so
// a + circumflex + acute becomes U+1EA5. Marks that do not compose stay in place.
std::vector<char32_t> composeMarks(const std::vector<char32_t>& codePoints);

}  // namespace kes::fonts
