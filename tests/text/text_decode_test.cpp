// UTF-8 decoding, mark composition and the request hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/compose.h"
#include "text/strip.h"
#include "text/utf8.h"

namespace kes::fonts {
namespace {

using CP = std::vector<char32_t>;
// Shorthand for the replacement character in the expected lists below.
constexpr char32_t R = kReplacementChar;

// `bytes` is a std::string so embedded NULs survive; the NUL case gives its length explicitly for
// that reason.
struct DecodeCase {
  const char* name;
  std::string bytes;
  CP want;
};

// Overlong forms decode to their value rather than being replaced, while surrogates and values
// past U+10FFFF each give one R. A cut sequence gives one R for the lead byte and then rescans
// what follows: "\xE2\x82z" yields R for E2, R for the stray 82, then 'z'.
TEST(Utf8, DecodesAndReplacesMalformedInput) {
  const DecodeCase cases[] = {
      {"empty", "", {}},
      {"ascii with NUL", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"two bytes", "\xC3\xA9", {0xE9}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
      {"overlong slash kept", "\xC0\xAF", {0x2F}},
      {"overlong NUL kept", "\xC0\x80", {0}},
      {"overlong three bytes kept", "\xE0\x80\xAF", {0x2F}},
      {"high surrogate", "\xED\xA0\x80", {R}},
      {"low surrogate", "\xED\xBF\xBF", {R}},
      {"surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", {R, R}},
      {"last scalar", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {R}},
      {"F7 maximum", "\xF7\xBF\xBF\xBF", {R}},
      {"stray continuation", "a\x80z", {'a', R, 'z'}},
      {"F8 to FF", "\xF8\xFC\xFE\xFF", {R, R, R, R}},
      // Cut short: one U+FFFD, then the bytes after the lead byte are read again.
      {"cut by ascii", "\xE2\x82z", {R, R, 'z'}},
      {"cut by end", "\xE2\x82", {R, R}},
      {"lead at end", "ab\xC3", {'a', 'b', R}},
      {"cut by new lead", "\xC3\xC3\xA9", {R, 0xE9}},
      {"four cut after three", "\xF0\x9F\x98!", {R, R, R, '!'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8(c.bytes), c.want) << c.name;
}

// The 497 entries pair a combining mark from 0300–036F with a base, and compose into C0–24F or
// 1E00–1EFF. The order by (base, mark) is strictly increasing, so no pair appears twice.
TEST(ComposeTable, HoldsTheLatinLetterMarkPairsInOrder) {
  ASSERT_EQ(kComposeTableSize, 497u);
  for (size_t i = 0; i < kComposeTableSize; ++i) {
    const ComposePair& e = kComposeTable[i];
    EXPECT_GE(e.mark, 0x0300) << i;
    EXPECT_LE(e.mark, 0x036F) << i;
    EXPECT_TRUE((e.composed >= 0xC0 && e.composed <= 0x24F) ||
                (e.composed >= 0x1E00 && e.composed <= 0x1EFF))
        << i;
    if (i > 0) {
      const ComposePair& p = kComposeTable[i - 1];
      EXPECT_TRUE(p.base < e.base || (p.base == e.base && p.mark < e.mark)) << i;
    }
  }
  EXPECT_EQ(composePair('e', 0x0301), 0xE9u);
  EXPECT_EQ(composePair(0xE2, 0x0301), 0x1EA5u);  // a-circumflex + acute
  EXPECT_EQ(composePair(0x1B0, 0x0309), 0x1EEDu);  // u-horn + hook above
  EXPECT_EQ(composePair('K', 0x0301), 0x1E30u);
  EXPECT_EQ(composePair(0x212A, 0x0301), 0u);     // Kelvin sign is no base here
  EXPECT_EQ(composePair(0x3B1, 0x0301), 0u);      // Greek: outside the ranges
  EXPECT_EQ(composePair('q', 0x0301), 0u);
}

// A mark composes only with the code point just before it, and the result can take a further mark:
// a + 0302 gives E2, then E2 + 0301 gives 1EA5. A mark whose pair is not in the table stays as it
// is.
TEST(ComposeMarks, ComposesPairsAndKeepsTheRest) {
  struct Case {
    const char* name;
    CP in;
    CP want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"e acute", {'e', 0x0301}, {0xE9}},
      {"twice", {'a', 0x0302, 0x0301}, {0x1EA5}},
      {"mark first", {0x0301, 'e'}, {0x0301, 'e'}},
      {"alpha acute not composed", {0x3B1, 0x0301}, {0x3B1, 0x0301}},
      {"uncomposable mark kept", {'q', 0x0301, 'x'}, {'q', 0x0301, 'x'}},
      {"second mark kept", {'e', 0x0301, 0x0301}, {0xE9, 0x0301}},
      {"mark after composed base", {0xE9, 0x0323}, {0xE9, 0x0323}},
      {"mid text", {'c', 'a', 0x0300, 'f', 'e', 0x0301}, {'c', 0xE0, 'f', 0xE9}},
  };
  for (const auto& c : cases) EXPECT_EQ(composeMarks(c.in), c.want) << c.name;
}

// An independent reference hash over explicit bytes: xor each byte in, then multiply by the prime,
// the FNV-1a order.
uint64_t fnvOf(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

TEST(RequestHash, CoversTheFieldsInTheirByteOrder) {
  StripRequest r;
  r.text = "Hi";
  r.family = "Ab";
  r.style = 3;
  r.stacked = true;
  r.size = 96.0f;          // 0x42C00000
  r.letterSpacing = -0.5f; // 0xBF000000
  r.padRatio = 0.25f;      // 0x3E800000
  // Text and family bytes come first, with nothing between them, then a little-endian 4-byte word
  // for style and flags, then the three floats as little-endian bytes. Style 3 plus stacked, worth
  // 4, gives 7.
  const std::vector<uint8_t> bytes = {'H', 'i', 'A', 'b', 7, 0, 0, 0, 0x00, 0x00, 0xC0, 0x42,
                                      0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x80, 0x3E};
  EXPECT_EQ(requestHash(r), fnvOf(bytes));
  r.magnified = true;
  std::vector<uint8_t> magnifiedBytes = bytes;
  // Magnified adds 8 to the same word: 7 + 8 = 15.
  magnifiedBytes[4] = 15;
  EXPECT_EQ(requestHash(r), fnvOf(magnifiedBytes));

  // Every field reaches the hash.
  const uint64_t base = requestHash(StripRequest{});
  // Each request differs from the default in exactly one field, one per field in the hash, eight
  // in all.
  std::vector<StripRequest> changed(8);
  changed[0].text = "x";
  changed[1].family = "x";
  changed[2].style = 1;
  changed[3].size = 97.0f;
  changed[4].letterSpacing = 0.1f;
  changed[5].stacked = true;
  changed[6].padRatio = 0.22f;
  changed[7].magnified = true;
  for (size_t i = 0; i < changed.size(); ++i) EXPECT_NE(requestHash(changed[i]), base) << i;
}

}  // namespace
}  // namespace kes::fonts
