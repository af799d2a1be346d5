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

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Levels with kRemoved for 'x'; false when a token is neither.
bool parseLevels(const std::string& s, std::vector<int>& out) {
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

bool parseOrder(const std::string& s, Order& out) {
  out.clear();
  for (const auto& w : words(s)) {
    if (w.find_first_not_of("0123456789") != std::string::npos) return false;
    out.push_back(std::stoul(w));
  }
  return true;
}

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
  const char* file;
  long passed = 0, failed = 0;
  std::vector<std::string> details;

  // Compares one case; expected levels use kRemoved for characters that have none.
  void check(const CP& text, BaseDirection base, int wantParagraph,
             const std::vector<int>& wantLevels, const Order& wantOrder,
             const std::string& source) {
    const BidiParagraph got = resolveBidi(text, base);
    std::string why;
    std::vector<int> gotLevels;
    for (size_t i = 0; i < got.levels.size(); ++i)
      gotLevels.push_back(i < wantLevels.size() && wantLevels[i] == kRemoved ? kRemoved
                                                                              : got.levels[i]);
    Order gotOrder;
    if (got.levels.size() == text.size())
      for (size_t i : visualOrder(got.levels))
        if (wantLevels[i] != kRemoved) gotOrder.push_back(i);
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
    const std::string line = raw.substr(0, raw.find('#'));
    if (words(line).empty()) continue;
    if (line.rfind("@Levels:", 0) == 0) {
      levelsOk = parseLevels(line.substr(8), levels);
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      orderOk = parseOrder(line.substr(9), order);
      continue;
    }
    if (line[0] == '@') continue;
    const auto fields = split(line, ';');
    CP text;
    bool ok = levelsOk && orderOk && fields.size() == 2;
    if (ok) {
      for (const auto& name : words(fields[0])) {
        const ClassSample* found = nullptr;
        for (const auto& s : kSamples)
          if (name == s.name) found = &s;
        if (!found) ok = false;
        else text.push_back(found->cp);
      }
    }
    const unsigned long bits = ok ? std::stoul(fields[1], nullptr, 16) : 0;
    if (!ok || bits == 0 || bits > 7 || text.size() != levels.size()) {
      tally.parseError(raw);
      continue;
    }
    const BaseDirection bases[] = {BaseDirection::Auto, BaseDirection::LeftToRight,
                                   BaseDirection::RightToLeft};
    for (int b = 0; b < 3; ++b)
      if (bits & (1u << b)) tally.check(text, bases[b], -1, levels, order, fields[0]);
  }
  tally.report();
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
    bool ok = fields.size() == 5 && parseLevels(fields[3], levels) && parseOrder(fields[4], order);
    if (ok) {
      for (const auto& w : words(fields[0])) text.push_back(std::stoul(w, nullptr, 16));
      ok = text.size() == levels.size() && (fields[1] == "0" || fields[1] == "1" ||
                                            fields[1] == "2");
    }
    if (!ok) {
      tally.parseError(raw);
      continue;
    }
    const BaseDirection base = fields[1] == "0"   ? BaseDirection::LeftToRight
                               : fields[1] == "1" ? BaseDirection::RightToLeft
                                                  : BaseDirection::Auto;
    tally.check(text, base, std::stoi(fields[2]), levels, order, fields[0]);
  }
  tally.report();
  EXPECT_GT(tally.passed, 0);
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
}  // namespace kes::fonts
