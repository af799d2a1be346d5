/*
 * Walks the bytes once, sizing each sequence from its lead byte and folding in continuation bytes
 * six bits at a time. Anything that cannot complete becomes U+FFFD, so the output never has more
 * entries than the input has bytes.
 */
#include "text/utf8.h"

#include <cstddef>
#include <cstdint>

namespace kes::fonts {

std::vector<char32_t> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = p[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int len;
    char32_t value;
    if (lead >= 0xC0 && lead <= 0xDF) {
      len = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      len = 4;
      value = lead & 0x07;
    } else {
      out.push_back(kReplacementChar);  // stray continuation byte or 0xF8-0xFF
      ++i;
      continue;
    }
    bool complete = true;
    for (int k = 1; k < len; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      // Example: E2 82 AC starts at 0x02, becomes 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    if (!complete) {
      out.push_back(kReplacementChar);
      // Advancing a single byte lets the byte that broke the sequence be read again as a lead.
      ++i;
      continue;
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = kReplacementChar;
    out.push_back(value);
    i += len;
  }
  return out;
}

}  // namespace kes::fonts
