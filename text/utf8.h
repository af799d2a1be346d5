// UTF-8 to code points for the strip builder. Text comes from host parameters and
// presets, so any byte sequence must decode to something drawable.
#pragma once

#include <string_view>
#include <vector>

namespace kes::fonts {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes `text`; every malformed piece becomes U+FFFD and decoding goes on.
// Overlong forms are accepted with their value; surrogates and values past U+10FFFF
// give U+FFFD. A cut-short sequence gives one U+FFFD and decoding resumes at the byte
// after its lead byte.
std::vector<char32_t> decodeUtf8(std::string_view text);

}  // namespace kes::fonts
