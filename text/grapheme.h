// Extended grapheme clusters: the user-perceived characters of a line. A cluster is
// the unit a font is chosen for, so a mark never lands in a different font from its
// base and an emoji sequence (ZWJ, skin tone, flag, variation selector) stays whole.
#pragma once

#include <cstddef>
#include <vector>

namespace kes::fonts {

// The start index of every cluster in order, then text.size(); an empty text gives {0}.
// Values that are not code points (past U+10FFFF) behave like an ordinary letter.
std::vector<size_t> graphemeBoundaries(const std::vector<char32_t>& text);

// The Extended_Pictographic property (the emoji a zero-width joiner can attach).
bool isExtendedPictographic(char32_t c);

}  // namespace kes::fonts
