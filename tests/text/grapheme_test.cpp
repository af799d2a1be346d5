// Grapheme cluster boundaries: the standard's own break test file line by line, then
// real words and emoji sequences whose clusters a font choice depends on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/grapheme.h"

namespace kes::fonts {
namespace {

using CP = std::vector<char32_t>;
using Cuts = std::vector<size_t>;

// Renders code points as space-separated uppercase hex, padded to at least four digits, so {'a',
// 0x0301} gives "0061 0301" in the same form the test file uses; longer values such as 1F600 print
// in full, and the 16-byte buffer holds the separator, up to eight digits and the terminator.
std::string printable(const CP& text) {
  std::string s;
  char buf[16];
  for (char32_t c : text) {
    std::snprintf(buf, sizeof buf, "%s%04X", s.empty() ? "" : " ", static_cast<unsigned>(c));
    s += buf;
  }
  return s;
}

// One test line: "÷ 0020 × 0308 ÷" with a comment after '#'. The marks are UTF-8.
bool parseBreakLine(const std::string& line, CP& text, Cuts& cuts) {
  // Everything from the first '#' is dropped; with no '#', find returns npos and the whole line is
  // kept.
  const std::string data = line.substr(0, line.find('#'));
  std::istringstream in(data);
  std::string token;
  text.clear();
  cuts.clear();
  bool any = false;
  while (in >> token) {
    any = true;
    // A ÷ records a cut at the number of code points read so far, so "÷ 0020 × 0308 ÷" gives text
    // {0x20, 0x308} and cuts {0, 2}; a × adds nothing, because positions with no break are simply
    // absent from the list.
    if (token == "\xC3\xB7") {  // ÷
      cuts.push_back(text.size());
    } else if (token == "\xC3\x97") {  // ×
    } else {
      size_t used = 0;
      // Comparing used with the token's length rejects a token with anything after its hex digits.
      const unsigned long v = std::stoul(token, &used, 16);
      if (used != token.size()) return false;
      text.push_back(static_cast<char32_t>(v));
    }
  }
  // A line is accepted only if it has text and cuts at both ends, which is the shape
  // graphemeBoundaries returns: 0 first and the text's length last.
  return any && !text.empty() && !cuts.empty() && cuts.front() == 0 && cuts.back() == text.size();
}

TEST(GraphemeBreak, AgreesWithEveryLineOfTheStandardTestFile) {
  const std::string path = std::string(KES_UNICODE_DIR) + "/auxiliary/GraphemeBreakTest.txt";
  // Binary mode leaves a trailing CR on each line of a CRLF file, which the loop strips so the
  // last token still parses.
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << path;
  std::string line;
  size_t lineNo = 0, tested = 0, passed = 0;
  while (std::getline(file, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    CP text;
    Cuts want;
    // An unreadable line stops the test, while a disagreeing line below only adds a failure, so
    // every disagreeing line of the file is listed in one run.
    ASSERT_TRUE(parseBreakLine(line, text, want)) << path << ":" << lineNo << ": unreadable";
    ++tested;
    const Cuts got = graphemeBoundaries(text);
    if (got == want) {
      ++passed;
    } else {
      ADD_FAILURE() << path << ":" << lineNo << ": " << printable(text) << "\n  " << line;
    }
  }
  std::printf("GraphemeBreakTest: %zu/%zu lines agree\n", passed, tested);
  // Fails when the file holds only comments or blank lines, so the test cannot pass without
  // checking anything.
  ASSERT_GT(tested, 0u) << "no test lines in " << path;
}

struct ClusterCase {
  const char* name;
  CP text;
  Cuts want;
};

TEST(GraphemeBreak, KeepsMarksAndEmojiSequencesWithTheirBase) {
  // Each expected list begins with 0 and ends with the text's length, so the empty text expects
  // {0}.
  const ClusterCase cases[] = {
      {"empty", {}, {0}},
      {"one letter", {'a'}, {0, 1}},
      {"Yoruba E dot grave, k, o dot acute", {'E', 0x0323, 0x0300, 'k', 'o', 0x0323, 0x0301},
       {0, 3, 4, 7}},
      {"decomposed Cyrillic short i", {0x0438, 0x0306, 0x043E, 0x0434}, {0, 2, 3, 4}},
      {"mark with nothing before it", {0x0301, 'a'}, {0, 1, 2}},
      {"mark after a line feed stands alone", {'\n', 0x0301}, {0, 1, 2}},
      {"thumbs up with skin tone", {0x1F44D, 0x1F3FD, '!'}, {0, 2, 3}},
      {"ZWJ family", {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 'a'}, {0, 5, 6}},
      {"ZWJ with a skin tone inside", {0x1F469, 0x1F3FD, 0x200D, 0x1F4BB}, {0, 4}},
      {"ZWJ after a letter joins nothing", {'a', 0x200D, 0x263A}, {0, 2, 3}},
      {"two flags", {0x1F1E9, 0x1F1EA, 0x1F1EB, 0x1F1F7}, {0, 2, 4}},
      {"three regional indicators", {0x1F1E9, 0x1F1EA, 0x1F1EB}, {0, 2, 3}},
      {"flag after a letter", {'a', 0x1F1E9, 0x1F1EA, 0x1F1EB, 0x1F1F7}, {0, 1, 3, 5}},
      {"keycap", {'1', 0xFE0F, 0x20E3, '2'}, {0, 3, 4}},
      {"emoji variation selector", {0x2764, 0xFE0F, 'A'}, {0, 2, 3}},
      // Without a conjunct rule a virama ends its cluster.
      {"Devanagari namaste", {0x0928, 0x092E, 0x0938, 0x094D, 0x0924, 0x0947}, {0, 1, 2, 4, 6}},
      {"Devanagari spacing vowel sign", {0x0915, 0x093F, 0x0915}, {0, 2, 3}},
      {"Arabic prepended number sign", {0x0600, 0x0661, 0x0662}, {0, 2, 3}},
      {"Hangul jamo L V T, L V T", {0x1112, 0x1161, 0x11AB, 0x1100, 0x116E, 0x11A8}, {0, 3, 6}},
      {"Hangul L L V", {0x1100, 0x1100, 0x1161}, {0, 3}},
      {"Hangul LV syllable + V + T", {0xAC00, 0x1161, 0x11A8}, {0, 3}},
      {"Hangul LVT syllable + T, then V", {0xD55C, 0x11AB, 0x1161}, {0, 2, 3}},
      {"Hangul syllables", {0xD55C, 0xAD6D}, {0, 1, 2}},
      {"CR LF is one", {'a', '\r', '\n', 'b'}, {0, 1, 3, 4}},
      {"LF CR is two", {'\n', '\r'}, {0, 1, 2}},
      {"past the code space, then a mark", {0x110000, 0x0301, 'a'}, {0, 2, 3}},
      {"lone surrogate takes a mark like a letter", {'a', 0xD800, 0x0301}, {0, 1, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeBoundaries(c.text), c.want) << c.name << ": " << printable(c.text);
  }
}

TEST(GraphemeBreak, ExtendedPictographicProperty) {
  const struct {
    char32_t c;
    bool want;
  } cases[] = {
      {0x00A9, true},     // copyright sign
      {0x203C, true},     // double exclamation mark
      {0x2764, true},     // heavy black heart
      {0x1F600, true},    // grinning face
      {0x1FFFD, true},    // reserved, set aside for future emoji
      {'A', false},       {'#', false},
      {0x00AA, false},    // between two pictographs
      {0x1F1E6, false},   // regional indicator
      {0x1F3FD, false},   // skin tone modifier
      {0x200D, false},    // zero width joiner
      {0x110000, false},  // past the code space
  };
  for (const auto& c : cases) {
    // std::hex makes a failing code point print in hex, as in the comments beside the cases.
    EXPECT_EQ(isExtendedPictographic(c.c), c.want) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace kes::fonts
