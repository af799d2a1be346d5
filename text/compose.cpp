/*
 * Folds each combining mark in U+0300–U+036F into the code point before it, using a table of base,
 * mark and composed triples. composeMarks walks the input and asks composePair for each mark; a
 * pair missing from the table leaves both code points unchanged.
 */
#include "text/compose.h"

namespace kes::fonts {

const ComposePair kComposeTable[] = {
#include "text/compose_table.inc"
};
const size_t kComposeTableSize = sizeof(kComposeTable) / sizeof(kComposeTable[0]);

char32_t composePair(char32_t base, char32_t mark) {
  // Small and only searched for marks, so a linear walk is fine.
  for (size_t i = 0; i < kComposeTableSize; ++i) {
    const ComposePair& e = kComposeTable[i];
    if (e.base == base && e.mark == mark) return e.composed;
  }
  // Zero means no composition, which composeMarks tests as false.
  return 0;
}

std::vector<char32_t> composeMarks(const std::vector<char32_t>& codePoints) {
  std::vector<char32_t> out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) {
    if (c >= 0x0300 && c <= 0x036F && !out.empty()) {
      if (char32_t composed = composePair(out.back(), c)) {
        // The composed code point replaces the base, so a following mark is tried against it and
        // several marks can fold in turn.
        out.back() = composed;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace kes::fonts
