// Bidirectional levels and visual order: Unicode's own conformance files (BidiTest.txt by
// class, BidiCharacterTest.txt by code point, every paragraph direction they list), then
// real strings, the property tables and the reordering helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/alloc_counter.h"
#include "text/bidi.h"

namespace kes::fonts {
namespace {

using CP = std::vector<char32_t>;
using Levels = std::vector<uint8_t>;
using Order = std::vector<size_t>;
constexpr int kRemoved = -1;  // 'x' in the files: a character rule X9 takes out

// Reads a file from KES_UNICODE_DIR line by line. A missing file yields an empty vector, which
// each test rejects with ASSERT_FALSE.
std::vector<std::string> readLines(const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(std::string(KES_UNICODE_DIR) + "/" + name);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(s);
  while (std::getline(in, field, sep)) out.push_back(field);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// Splits on any run of whitespace; an all-blank line gives no words.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Levels with kRemoved for 'x'; false when a token is neither.
bool parseLevels(const std::string& s, std::vector<int>& out) {
  // "1 x 2" becomes {1, kRemoved, 2}, and an empty string gives an empty list with true. Any token
  // with a sign or letter fails the whole line.
  out.clear();
  for (const auto& w : words(s)) {
    if (w == "x") {
      out.push_back(kRemoved);
    } else if (w.find_first_not_of("0123456789") == std::string::npos) {
      out.push_back(std::stoi(w));
    } else {
      return false;
    }
  }
  return true;
}

// Indexes must be plain digit runs; "3 1 0" becomes {3, 1, 0}.
bool parseOrder(const std::string& s, Order& out) {
  out.clear();
  for (const auto& w : words(s)) {
    if (w.find_first_not_of("0123456789") != std::string::npos) return false;
    out.push_back(std::stoul(w));
  }
  return true;
}

// Formats levels for failure messages: {0, kRemoved, 2} becomes "0 x 2".
std::string join(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : " ") + (x == kRemoved ? std::string("x") : std::to_string(x));
  return s;
}

const char* directionName(BaseDirection d) {
  return d == BaseDirection::Auto ? "auto" : d == BaseDirection::LeftToRight ? "LTR" : "RTL";
}

// Pass count of one file, with the first failures described.
struct Tally {
  // Name of the conformance file, printed by report().
  const char* file;
  long passed = 0, failed = 0;
  std::vector<std::string> details;

  // Compares one case; expected levels use kRemoved for characters that have none.
  void check(const CP& text, BaseDirection base, int wantParagraph,
             const std::vector<int>& wantLevels, const Order& wantOrder,
             const std::string& source) {
    // Positions the file marks 'x' get kRemoved in gotLevels too, so the resolved level of a
    // removed character is never compared. A result of the wrong length still differs from
    // wantLevels.
    const BidiParagraph got = resolveBidi(text, base);
    std::string why;
    std::vector<int> gotLevels;
    for (size_t i = 0; i < got.levels.size(); ++i)
      gotLevels.push_back(i < wantLevels.size() && wantLevels[i] == kRemoved ? kRemoved
                                                                              : got.levels[i]);
    Order gotOrder;
    // Visual order is built only when there is a level per character. Removed characters are
    // dropped, as the files omit them: want levels {1, x, 1} give order 2, 1, 0, which becomes {2,
    // 0}.
    if (got.levels.size() == text.size())
      for (size_t i : visualOrder(got.levels))
        if (wantLevels[i] != kRemoved) gotOrder.push_back(i);
    // A negative wantParagraph skips the paragraph check (BidiTest.txt gives none). Only the first
    // mismatch is reported, in the order paragraph level, levels, visual order.
    if (wantParagraph >= 0 && got.paragraphLevel != wantParagraph)
      why = "paragraph level " + std::to_string(got.paragraphLevel);
    else if (gotLevels != wantLevels)
      why = "levels " + join(gotLevels) + ", want " + join(wantLevels);
    else if (gotOrder != wantOrder)
      why = "visual order differs";
    if (why.empty()) {
      ++passed;
      return;
    }
    ++failed;
    // Only the first eight failures are described, so a broken resolver cannot flood the log; the
    // counts still cover every case.
    if (details.size() < 8)
      details.push_back(source + " [" + directionName(base) + "]: " + why);
  }

  void parseError(const std::string& line) {
    ++failed;
    if (details.size() < 8) details.push_back("cannot read: " + line);
  }

  void report() const {
    std::printf("%s: %ld/%ld cases pass\n", file, passed, passed + failed);
    for (const auto& d : details) std::printf("  %s\n", d.c_str());
  }
};

// BidiTest.txt names classes only; each class is tried as one real character of it.
struct ClassSample {
  const char* name;
  BidiClass cls;
  char32_t cp;
};
const ClassSample kSamples[] = {
    {"L", BidiClass::L, 'a'},          {"R", BidiClass::R, 0x05D0},
    {"AL", BidiClass::AL, 0x0627},     {"EN", BidiClass::EN, '1'},
    {"ES", BidiClass::ES, '+'},        {"ET", BidiClass::ET, '$'},
    {"AN", BidiClass::AN, 0x0661},     {"CS", BidiClass::CS, ','},
    {"NSM", BidiClass::NSM, 0x0301},   {"BN", BidiClass::BN, 0x00AD},
    {"B", BidiClass::B, 0x2029},       {"S", BidiClass::S, '\t'},
    {"WS", BidiClass::WS, ' '},        {"ON", BidiClass::ON, '!'},
    {"LRE", BidiClass::LRE, 0x202A},   {"LRO", BidiClass::LRO, 0x202D},
    {"RLE", BidiClass::RLE, 0x202B},   {"RLO", BidiClass::RLO, 0x202E},
    {"PDF", BidiClass::PDF, 0x202C},   {"LRI", BidiClass::LRI, 0x2066},
    {"RLI", BidiClass::RLI, 0x2067},   {"FSI", BidiClass::FSI, 0x2068},
    {"PDI", BidiClass::PDI, 0x2069},
};

TEST(BidiConformance, BidiTestByClass) {
  for (const auto& s : kSamples) ASSERT_EQ(bidiClassOf(s.cp), s.cls) << s.name;

  const auto lines = readLines("BidiTest.txt");
  ASSERT_FALSE(lines.empty()) << "cannot read " << KES_UNICODE_DIR << "/BidiTest.txt";
  Tally tally{"BidiTest.txt"};
  std::vector<int> levels;
  Order order;
  bool levelsOk = false, orderOk = false;
  for (const auto& raw : lines) {
    // Everything after '#' is a comment; blank remainders are skipped.
    const std::string line = raw.substr(0, raw.find('#'));
    if (words(line).empty()) continue;
    // rfind(prefix, 0) == 0 tests for a prefix. The @Levels and @Reorder headers set the
    // expectation for every data line up to the next header of the same kind.
    if (line.rfind("@Levels:", 0) == 0) {
      levelsOk = parseLevels(line.substr(8), levels);
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      orderOk = parseOrder(line.substr(9), order);
      continue;
    }
    // Other '@' headers carry nothing this test uses.
    if (line[0] == '@') continue;
    const auto fields = split(line, ';');
    CP text;
    // A data line is "classes; bitset" and counts only once both headers before it parsed.
    bool ok = levelsOk && orderOk && fields.size() == 2;
    if (ok) {
      for (const auto& name : words(fields[0])) {
        const ClassSample* found = nullptr;
        for (const auto& s : kSamples)
          if (name == s.name) found = &s;
        // An unknown class name marks the line unreadable; it becomes a parse error, not a skipped
        // case.
        if (!found) ok = false;
        else text.push_back(found->cp);
      }
    }
    // The hex bitset selects paragraph directions: bit 0 auto, bit 1 left to right, bit 2 right to
    // left. Zero or anything above 7 is rejected, and the line must hold as many classes as the
    // header has levels.
    const unsigned long bits = ok ? std::stoul(fields[1], nullptr, 16) : 0;
    if (!ok || bits == 0 || bits > 7 || text.size() != levels.size()) {
      tally.parseError(raw);
      continue;
    }
    // Indexed by bit number: "5" (bits 0 and 2) runs the line as auto and as right to left.
    const BaseDirection bases[] = {BaseDirection::Auto, BaseDirection::LeftToRight,
                                   BaseDirection::RightToLeft};
    for (int b = 0; b < 3; ++b)
      if (bits & (1u << b)) tally.check(text, bases[b], -1, levels, order, fields[0]);
  }
  tally.report();
  // A positive pass count guards against a file that parsed to nothing.
  EXPECT_GT(tally.passed, 0);
  EXPECT_EQ(tally.failed, 0);
}

TEST(BidiConformance, BidiCharacterTestByCodePoint) {
  const auto lines = readLines("BidiCharacterTest.txt");
  ASSERT_FALSE(lines.empty()) << "cannot read " << KES_UNICODE_DIR
                              << "/BidiCharacterTest.txt";
  Tally tally{"BidiCharacterTest.txt"};
  std::vector<int> levels;
  Order order;
  for (const auto& raw : lines) {
    const std::string line = raw.substr(0, raw.find('#'));
    if (words(line).empty()) continue;
    const auto fields = split(line, ';');
    CP text;
    // Fields: code points, direction, paragraph level, levels, order. A line of the wrong shape or
    // with bad levels or order becomes a parse error.
    bool ok = fields.size() == 5 && parseLevels(fields[3], levels) && parseOrder(fields[4], order);
    if (ok) {
      // Code points are written in hex, for example "05D0".
      for (const auto& w : words(fields[0])) text.push_back(std::stoul(w, nullptr, 16));
      ok = text.size() == levels.size() && (fields[1] == "0" || fields[1] == "1" ||
                                            fields[1] == "2");
    }
    if (!ok) {
      tally.parseError(raw);
      continue;
    }
    // The file codes direction 0 as left to right, 1 as right to left, and 2 as auto.
    const BaseDirection base = fields[1] == "0"   ? BaseDirection::LeftToRight
                               : fields[1] == "1" ? BaseDirection::RightToLeft
                                                  : BaseDirection::Auto;
    // This file states the resolved paragraph level, so here it is compared.
    tally.check(text, base, std::stoi(fields[2]), levels, order, fields[0]);
  }
  tally.report();
  EXPECT_GT(tally.passed, 0);
  EXPECT_EQ(tally.failed, 0);
}

// Real lines: expected levels and visual order worked out by hand from the rules.
struct LineCase {
  const char* name;
  std::u32string text;
  BaseDirection base;
  int paragraphLevel;
  Levels levels;
  Order order;
};

TEST(Bidi, ResolvesLevelsAndOrderOfRealLines) {
  using D = BaseDirection;
  // Each case lists the paragraph level, one level per code point, and the logical index shown at
  // each display position from the left.
  const LineCase cases[] = {
      {"empty", U"", D::Auto, 0, {}, {}},
      {"empty right to left", U"", D::RightToLeft, 1, {}, {}},
      {"digits alone", U"123", D::Auto, 0, {0, 0, 0}, {0, 1, 2}},
      {"Latin in a right-to-left paragraph", U"abc", D::RightToLeft, 1, {2, 2, 2}, {0, 1, 2}},
      // Digits after Arabic letters are Arabic numbers: level 2, read left to right.
      {"Latin, Arabic, digits", U"Hello \u0645\u0631\u062D\u0628\u0627 123", D::Auto, 0,
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2},
       {0, 1, 2, 3, 4, 5, 12, 13, 14, 11, 10, 9, 8, 7, 6}},
      {"the same, right to left", U"Hello \u0645\u0631\u062D\u0628\u0627 123", D::RightToLeft,
       1, {2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2},
       {12, 13, 14, 11, 10, 9, 8, 7, 6, 5, 0, 1, 2, 3, 4}},
      {"one Hebrew letter among Latin", U"ab \u05E9 cd", D::Auto, 0, {0, 0, 0, 1, 0, 0, 0},
       {0, 1, 2, 3, 4, 5, 6}},
      // Points stay with their letters; the closing mark sides with the paragraph.
      {"Hebrew with points", U"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD!", D::LeftToRight,
       0, {1, 1, 1, 1, 1, 1, 1, 0}, {6, 5, 4, 3, 2, 1, 0, 7}},
      {"Hebrew with points, auto", U"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", D::Auto, 1,
       {1, 1, 1, 1, 1, 1, 1}, {6, 5, 4, 3, 2, 1, 0}},
      {"Arabic decimal number", U"\u0639 1.5", D::Auto, 1, {1, 1, 2, 2, 2}, {2, 3, 4, 1, 0}},
      {"brackets around Hebrew", U"\u05D0(\u05D1)", D::Auto, 1, {1, 1, 1, 1}, {3, 2, 1, 0}},
      // A bracket pair around Latin after Latin sides with it, where lone marks would not.
      {"bracket pair in a right-to-left paragraph", U"a(b)", D::RightToLeft, 1, {2, 2, 2, 2},
       {0, 1, 2, 3}},
      {"unpaired marks in a right-to-left paragraph", U"a!b!", D::RightToLeft, 1,
       {2, 2, 2, 1}, {3, 0, 1, 2}},
      {"mismatched brackets stay neutral", U"a(b]", D::RightToLeft, 1, {2, 2, 2, 1},
       {3, 0, 1, 2}},
      {"angle brackets pair with their canonical equivalents", U"a\u2329b\u3009",
       D::RightToLeft, 1, {2, 2, 2, 2}, {0, 1, 2, 3}},
      // The paragraph direction skips the isolate: the first strong letter outside is Hebrew.
      {"right-to-left isolate first", U"\u2067abc\u2069 \u05D1", D::Auto, 1,
       {1, 4, 4, 4, 1, 1, 1}, {6, 5, 4, 1, 2, 3, 0}},
      {"left-to-right isolate", U"a\u2066b\u2069", D::LeftToRight, 0, {0, 0, 2, 0},
       {0, 1, 2, 3}},
      {"first-strong isolate with Hebrew", U"x\u2068\u05D0!\u2069y", D::LeftToRight, 0,
       {0, 0, 1, 1, 0, 0}, {0, 1, 3, 2, 4, 5}},
      {"left-to-right isolate with Hebrew", U"x\u2066\u05D0!\u2069y", D::LeftToRight, 0,
       {0, 0, 3, 2, 0, 0}, {0, 1, 2, 3, 4, 5}},
      // Embedding and override controls take the level of the character before them.
      {"embedding", U"a\u202B\u05D1\u202Cc", D::LeftToRight, 0, {0, 0, 1, 1, 0},
       {0, 1, 3, 2, 4}},
      {"override", U"\u202Eabc\u202C", D::LeftToRight, 0, {0, 1, 1, 1, 1}, {0, 4, 3, 2, 1}},
      {"trailing spaces in a right-to-left paragraph", U"abc  ", D::RightToLeft, 1,
       {2, 2, 2, 1, 1}, {4, 3, 0, 1, 2}},
      {"tab between Hebrew words", U"\u05D0\t\u05D1", D::LeftToRight, 0, {1, 0, 1},
       {0, 1, 2}},
  };
  for (const auto& c : cases) {
    const CP text(c.text.begin(), c.text.end());
    const BidiParagraph p = resolveBidi(text, c.base);
    EXPECT_EQ(p.paragraphLevel, c.paragraphLevel) << c.name;
    EXPECT_EQ(p.levels, c.levels) << c.name;
    EXPECT_EQ(visualOrder(p.levels), c.order) << c.name;
  }
}

TEST(Bidi, VisualRunsAreLevelRunsInDisplayOrder) {
  struct Case {
    Levels levels;
    std::vector<BidiRun> runs;
  };
  // Runs are {start, end, level} with end exclusive, listed in display order. For {0, 1, 1, 0},
  // the level-1 run {1, 3} sits between the two level-0 runs.
  const Case cases[] = {
      {{}, {}},
      {{0, 0, 0}, {{0, 3, 0}}},
      {{2, 2}, {{0, 2, 2}}},
      {{0, 1, 1, 0}, {{0, 1, 0}, {1, 3, 1}, {3, 4, 0}}},
      {{1, 2, 2, 1}, {{3, 4, 1}, {1, 3, 2}, {0, 1, 1}}},
      {{0, 1, 2, 2, 1, 0}, {{0, 1, 0}, {4, 5, 1}, {2, 4, 2}, {1, 2, 1}, {5, 6, 0}}},
      {{1, 3, 2, 1}, {{3, 4, 1}, {1, 2, 3}, {2, 3, 2}, {0, 1, 1}}},
  };
  for (const auto& c : cases) {
    const auto runs = visualRuns(c.levels);
    ASSERT_EQ(runs.size(), c.runs.size()) << ::testing::PrintToString(c.levels);
    Order fromRuns;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].start, c.runs[i].start) << i;
      EXPECT_EQ(runs[i].end, c.runs[i].end) << i;
      EXPECT_EQ(runs[i].level, c.runs[i].level) << i;
      // Odd runs are read right to left inside.
      for (size_t k = 0; k < runs[i].end - runs[i].start; ++k)
        fromRuns.push_back(runs[i].level & 1 ? runs[i].end - 1 - k : runs[i].start + k);
    }
    // The runs must describe the same display order that visualOrder gives for the whole line.
    EXPECT_EQ(fromRuns, visualOrder(c.levels)) << ::testing::PrintToString(c.levels);
  }
}

TEST(Bidi, ClassesIncludeDefaultsOfUnassignedCodePoints) {
  using B = BidiClass;
  // Includes unassigned code points, which take their block's default class. 0x110000, past the
  // last code point, is expected to come out as L.
  const std::pair<char32_t, BidiClass> cases[] = {
      {'A', B::L},        {0x05D0, B::R},     {0x0627, B::AL},    {0x0660, B::AN},
      {'0', B::EN},       {0x06F0, B::EN},    {0x0300, B::NSM},   {0x00A0, B::CS},
      {0x2212, B::ES},    {'$', B::ET},       {0x0009, B::S},     {0x001F, B::S},
      {0x000A, B::B},     {0x0085, B::B},     {0x2029, B::B},     {0x3000, B::WS},
      {0x200F, B::R},     {0x061C, B::AL},    {0xFEFF, B::BN},    {0x1E900, B::R},
      {0x10D30, B::AN},   {0x1F600, B::ON},   {0xE000, B::L},     {0x4E00, B::L},
      {0x2066, B::LRI},   {0x202E, B::RLO},
      // Unassigned: Hebrew and Arabic blocks, currency symbols, noncharacters, tags.
      {0x05FF, B::R},     {0x07BF, B::AL},    {0x20C1, B::ET},    {0xFDD0, B::BN},
      {0xE0001, B::BN},   {0x10FFFF, B::BN},  {0x3FFFD, B::L},    {0x110000, B::L},
  };
  for (const auto& [cp, cls] : cases)
    EXPECT_EQ(static_cast<int>(bidiClassOf(cp)), static_cast<int>(cls)) << std::hex << cp;
}

TEST(Bidi, MirrorsPairedGlyphsOnly) {
  // A paired glyph maps to its partner; anything else, including 0x110000, maps to itself.
  const std::pair<char32_t, char32_t> cases[] = {
      {'(', ')'},         {')', '('},         {'<', '>'},         {'[', ']'},
      {'{', '}'},         {0x00AB, 0x00BB},   {0x2329, 0x232A},   {0x3008, 0x3009},
      {0x226E, 0x226F},   {0x2215, 0x29F5},   {0xFF08, 0xFF09},
      {'a', 'a'},         {'!', '!'},         {0x221A, 0x221A},   {0x05D0, 0x05D0},
      {0x110000, 0x110000},
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(mirrorOf(cp), want) << std::hex << cp;
}

// A line with nothing right-to-left and no controls needs no work beyond its result.
TEST(Bidi, LeftToRightLineAllocatesOnlyItsResult) {
  CP text;
  // The 19-code-point sample is repeated 106 times, giving 2014 code points, the first count of
  // 2000 or more.
  const std::u32string sample = U"Grüße, 世界! 123 (x) ";
  while (text.size() < 2000) text.insert(text.end(), sample.begin(), sample.end());
  for (BaseDirection base : {BaseDirection::Auto, BaseDirection::LeftToRight}) {
    // The counter is read just before and after the call. Exactly one allocation must happen for
    // each base direction.
    const long before = kes::test::allocationCount();
    const BidiParagraph p = resolveBidi(text, base);
    EXPECT_EQ(kes::test::allocationCount() - before, 1);
    EXPECT_EQ(p.paragraphLevel, 0);
    // With nothing right to left, every level is 0, whether the direction is given or found.
    EXPECT_EQ(p.levels, Levels(text.size(), 0));
  }
}

}  // namespace
}  // namespace kes::fonts
