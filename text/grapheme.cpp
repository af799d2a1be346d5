// Extended grapheme cluster boundaries after the rules of Unicode's text segmentation
// annex, at the Unicode version of the generated table. Between two code points, the
// first rule that applies decides:
//   GB3  CR x LF                     GB4/5 break after and before CR, LF, Control
//   GB6-8 Hangul: L x (L|V|LV|LVT), (LV|V) x (V|T), (LVT|T) x T
//   GB9  x (Extend|ZWJ)   GB9a x SpacingMark   GB9b Prepend x
//   GB11 ExtPict Extend* ZWJ x ExtPict
//   GB12/13 regional indicators join in pairs, counted from the start of their run
//   GB999 break everywhere else.
#include "text/grapheme.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kes::fonts {
namespace {

#include "text/grapheme_tables.inc"

constexpr uint8_t kGcbMask = 0x0F;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Break property in the low four bits, kGcbPictographic for Extended_Pictographic.
uint8_t classify(char32_t c) {
  if (c > kLastCodePoint) return kGcbOther;
  const uint32_t key = (static_cast<uint32_t>(c) << 8) | 0xFFu;
  // The table starts at U+0000, so the entry before the upper bound always exists.
  const uint32_t* it = std::upper_bound(std::begin(kGraphemeRanges), std::end(kGraphemeRanges), key);
  return static_cast<uint8_t>(it[-1] & 0xFFu);
}

bool isControl(uint8_t p) { return p == kGcbCR || p == kGcbLF || p == kGcbControl; }

}  // namespace

bool isExtendedPictographic(char32_t c) { return (classify(c) & kGcbPictographic) != 0; }

std::vector<size_t> graphemeBoundaries(const std::vector<char32_t>& text) {
  std::vector<size_t> out;
  out.reserve(text.size() + 1);
  out.push_back(0);
  if (text.empty()) return out;

  uint8_t prevValue = classify(text[0]);
  // State carried across clusters for the rules that look further back than one code point.
  size_t riRun = 0;           // regional indicators in a row ending at the previous code point
  bool pictExtends = false;   // the previous code point ends ExtPict Extend*
  bool zwjAfterPict = false;  // the previous code point is a ZWJ that follows ExtPict Extend*
  auto carry = [&](uint8_t value) {
    const uint8_t p = value & kGcbMask;
    zwjAfterPict = p == kGcbZWJ && pictExtends;
    if (value & kGcbPictographic) {
      pictExtends = true;
    } else if (p != kGcbExtend) {
      pictExtends = false;
    }
    riRun = p == kGcbRegionalIndicator ? riRun + 1 : 0;
  };
  carry(prevValue);

  for (size_t i = 1; i < text.size(); ++i) {
    const uint8_t value = classify(text[i]);
    const uint8_t prev = prevValue & kGcbMask;
    const uint8_t cur = value & kGcbMask;
    bool split;
    if (prev == kGcbCR && cur == kGcbLF) {
      split = false;
    } else if (isControl(prev) || isControl(cur)) {
      split = true;
    } else if (prev == kGcbL && (cur == kGcbL || cur == kGcbV || cur == kGcbLV || cur == kGcbLVT)) {
      split = false;
    } else if ((prev == kGcbLV || prev == kGcbV) && (cur == kGcbV || cur == kGcbT)) {
      split = false;
    } else if ((prev == kGcbLVT || prev == kGcbT) && cur == kGcbT) {
      split = false;
    } else if (cur == kGcbExtend || cur == kGcbZWJ || cur == kGcbSpacingMark || prev == kGcbPrepend) {
      split = false;
    } else if (zwjAfterPict && (value & kGcbPictographic)) {
      split = false;
    } else if (prev == kGcbRegionalIndicator && cur == kGcbRegionalIndicator) {
      split = riRun % 2 == 0;
    } else {
      split = true;
    }
    if (split) out.push_back(i);
    carry(value);
    prevValue = value;
  }
  out.push_back(text.size());
  return out;
}

}  // namespace kes::fonts
