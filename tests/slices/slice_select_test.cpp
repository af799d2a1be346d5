/*
 * Tests selectSlices and globMatch against eight slices on two screens. selectSlices takes text of
 * numbers, ranges and glob patterns, matched against slice names or screen/slice paths with A-Z
 * folded. It returns pointers into the set, in set order and each slice once. Empty text, "all",
 * "*" and the other all-words in the table give every slice. globMatch itself is bytewise and
 * case-sensitive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slices/slice_watcher.h"

namespace kes {
namespace {

// Eight slices on two screens.
void fill(SliceSet& set) {
  // Numbers 1-4 are on Screen 1 and 5-8 on Screen 2; names repeat across screens and differ in
  // case, so the table can test folding and screen prefixes.
  const char* layout[][2] = {{"Screen 1", "Left"},  {"Screen 1", "Right"}, {"Screen 1", "Center"},
                             {"Screen 1", "Top Left"}, {"Screen 2", "LEFT wing"}, {"Screen 2", "Right"},
                             {"Screen 2", "1a"},    {"Screen 2", "Bottom"}};
  for (const auto& l : layout) {
    Slice s;
    s.screenName = l[0];
    s.name = l[1];
    s.number = static_cast<int32_t>(set.slices.size() + 1);
    set.slices.push_back(s);
  }
}

std::vector<int> numbers(const std::vector<const Slice*>& chosen) {
  std::vector<int> out;
  for (const Slice* s : chosen) out.push_back(s->number);
  return out;
}

TEST(SelectSlices, Table) {
  SliceSet set;
  fill(set);
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* text;
    std::vector<int> chosen;
  };
  // Ranges are clamped to 1..8 and may run backward: 0-2 gives 1 and 2, 7-12 gives 7 and 8, and a
  // number too large to fit gives nothing.
  const Case cases[] = {
      {"1-3, 7", {1, 2, 3, 7}},
      {"3-1", {1, 2, 3}},
      {"0-2", {1, 2}},
      {"9", {}},
      {"7-12", {7, 8}},
      {"-3", {}},                 // a negative number, not a range
      {"2 - 4", {2, 3, 4}},
      {"8, 1, 1-2", {1, 2, 8}},   // set order, each once
      {"99999999999999999999", {}},
      {"screen 1/*", {1, 2, 3, 4}},
      {"scr??n 1", {1, 2, 3, 4}},
      {"*left*", {1, 4, 5}},
      {"Screen 2/right", {6}},
      {"right", {2, 6}},
      {"1a", {7}},                // a pattern, not a number
      {" , ,5", {5}},
      {"nothing", {}},
      {"ALL", all},
      {"*", all},
      {"tat ca", all},
      {"T\xe1\xba\xa4T C\xe1\xba\xa2", {}},  // only A-Z fold, not the accented capitals
      {"t\xe1\xba\xa5t c\xe1\xba\xa3", all},
      {"", all},
      {"  all  ", all},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers(selectSlices(set, c.text)), c.chosen) << c.text;
}

TEST(SelectSlices, PointsIntoTheSet) {
  SliceSet set;
  fill(set);
  const auto chosen = selectSlices(set, "2");
  ASSERT_EQ(chosen.size(), 1u);
  // Results point at the set's own slices, so they stay valid while set.slices is neither resized
  // nor destroyed.
  EXPECT_EQ(chosen[0], &set.slices[1]);
  SliceSet empty;
  EXPECT_TRUE(selectSlices(empty, "all").empty());
  EXPECT_TRUE(selectSlices(empty, "1-3").empty());
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text, so *an fails on banana; ? takes exactly one byte, so it
  // fails on empty text.
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "abc", true},
      {"?", "", false},
      {"?", "\xc3", true},  // one byte, not one character
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b", "aXXb", true},
      {"a*b", "aXXbc", false},
      {"a*b*c", "abxbc", true},   // the last star takes the slack
      {"*a*", "banana", true},
      {"*na", "banana", true},
      {"*an", "banana", false},
      {"b*n?", "banana", true},
      {"abc", "ABC", false},
      {"screen 1/*", "screen 1/left", true},
  };
  for (const Case& c : cases) EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

}  // namespace
}  // namespace kes
