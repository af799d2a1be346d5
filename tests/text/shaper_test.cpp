// Shaped runs against HarfBuzz's own command-line tool: the cases and hb-shape's answers
// are in tests/fixtures/shaping/shaping-reference.tsv (remade by make-reference there).
#include "text/shaper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/text/font_files.h"
#include "tests/text/shaping_reference.h"
#include "text/shaping_buffers.h"
#include "text/utf8.h"

namespace kes::fonts {
namespace {

using test::Reference;
using test::loadReferences;

// Loads under buildMutex for just this call, where the Resolve fixture holds it for a whole test;
// a missing file still gives a FontPtr, with ok false.
FontPtr openFont(const std::string& relative, int faceIndex) {
  Face face;
  face.path = test::systemFont(relative);
  face.faceIndex = faceIndex;
  std::lock_guard<std::mutex> lock(buildMutex);
  return loadFont(face);
}

// Packs a four-letter script name into a tag, first letter in the high byte: "Latn" becomes 'L' <<
// 24 | 'a' << 16 | 't' << 8 | 'n'. Any other length gives 0, which the tests also pass as a run's
// script.
ScriptTag tagOf(const std::string& s) {
  if (s.size() != 4) return 0;
  return (ScriptTag(uint8_t(s[0])) << 24) | (ScriptTag(uint8_t(s[1])) << 16) | (ScriptTag(uint8_t(s[2])) << 8) |
         ScriptTag(uint8_t(s[3]));
}

// stbtt_ScaleForMappingEmToPixels(info, 1) is 1 / unitsPerEm, so its rounded inverse is the units
// per em, e.g. 2048.
int unitsPerEm(const FontData& font) {
  return static_cast<int>(1.0f / stbtt_ScaleForMappingEmToPixels(&font.info, 1.0f) + 0.5f);
}

TEST(Shaper, MatchesHarfBuzzToolOnEveryReferenceRun) {
  const std::vector<Reference> refs = loadReferences();
  ASSERT_FALSE(refs.empty()) << "no shaping reference found";
  int compared = 0;
  // Fonts not installed are skipped rather than failed, and are left out of the compared count.
  for (const Reference& r : refs) {
    SCOPED_TRACE(r.name);
    const FontPtr font = openFont(r.font, r.face);
    if (!font->ok) {
      std::printf("[ SKIPPED  ] %s: font %s is not readable here\n", r.name.c_str(),
                  test::systemFont(r.font).c_str());
      continue;
    }
    const std::vector<char32_t> before = decodeUtf8(r.before), run = decodeUtf8(r.run),
                                after = decodeUtf8(r.after);
    // The run is shaped inside its whole line, with before and after as context; start and end
    // mark the run's code points within the line.
    std::vector<char32_t> line = before;
    line.insert(line.end(), run.begin(), run.end());
    line.insert(line.end(), after.begin(), after.end());
    ShapeRun shapeRunArgs;
    shapeRunArgs.start = before.size();
    shapeRunArgs.end = before.size() + run.size();
    shapeRunArgs.rightToLeft = r.rightToLeft;
    shapeRunArgs.script = tagOf(r.script);
    std::vector<ShapedGlyph> got;
    shapeRun(font, line, shapeRunArgs, got);

    // Glyph ids and clusters must match exactly; positions may differ by 1/64 em, which is 32
    // units for a 2048-unit font.
    const int tolerance = unitsPerEm(*font) / 64;
    ASSERT_EQ(got.size(), r.glyphs.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("glyph " + std::to_string(i));
      const ShapedGlyph& want = r.glyphs[i];
      EXPECT_EQ(got[i].glyph, want.glyph);
      // The reference counts clusters from the run's start, shapeRun from the line's start.
      EXPECT_EQ(got[i].cluster, want.cluster + before.size());
      EXPECT_NEAR(got[i].xAdvance, want.xAdvance, tolerance);
      EXPECT_NEAR(got[i].yAdvance, want.yAdvance, tolerance);
      EXPECT_NEAR(got[i].xOffset, want.xOffset, tolerance);
      EXPECT_NEAR(got[i].yOffset, want.yOffset, tolerance);
    }
    ++compared;
  }
  std::printf("%d of %zu reference runs compared\n", compared, refs.size());
  if (compared == 0) GTEST_SKIP() << "none of the reference fonts is installed here";
}

TEST(Shaper, ReportsGlyphZeroForTheClusterTheFontLacks) {
  const FontPtr font = openFont(test::kDejaVuSans, 0);
  if (!font->ok) GTEST_SKIP() << "DejaVu Sans is not installed here";
  // The last glyph's cluster is 3, the index of 'b' in the line: clusters are code point indexes.
  const std::vector<char32_t> line = {U'a', U'\u6771', U'\u0301', U'b'};
  std::vector<ShapedGlyph> got;
  shapeRun(font, line, {0, line.size(), false, 0}, got);
  ASSERT_GE(got.size(), 3u);
  EXPECT_NE(got.front().glyph, 0u);
  EXPECT_NE(got.back().glyph, 0u);
  EXPECT_EQ(got.back().cluster, 3u);
  // The ideograph and the mark on it are one cluster, drawn with the missing glyph.
  bool missing = false;
  for (const ShapedGlyph& g : got) {
    if (g.cluster == 1) missing = missing || g.glyph == 0;
    // No glyph takes cluster 2, because the mark joined the ideograph's cluster 1.
    EXPECT_NE(g.cluster, 2u);
  }
  EXPECT_TRUE(missing);
}

TEST(Shaper, AppendsNothingForAnEmptyRunOrAFontThatDidNotLoad) {
  const std::vector<char32_t> line = {U'a', U'b'};
  std::vector<ShapedGlyph> got;
  // got is never cleared between calls and shapeRun appends, so it stays empty only if none of the
  // first three calls adds a glyph.
  shapeRun(openFont("no/such/font.ttf", 0), line, {0, 2, false, 0}, got);
  EXPECT_TRUE(got.empty());
  const FontPtr font = openFont(test::kDejaVuSans, 0);
  if (!font->ok) GTEST_SKIP() << "DejaVu Sans is not installed here";
  shapeRun(font, line, {1, 1, false, 0}, got);
  // An end past the line's two code points appends nothing.
  shapeRun(font, line, {1, 5, false, 0}, got);
  EXPECT_TRUE(got.empty());
  shapeRun(font, line, {1, 2, false, 0}, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cluster, 1u);
}

TEST(Shaper, GivesTheSameGlyphsOnSeveralThreadsAtOnce) {
  const FontPtr font = openFont(test::kDejaVuSans, 0);
  if (!font->ok) GTEST_SKIP() << "DejaVu Sans is not installed here";
  const std::vector<char32_t> line = decodeUtf8("office AVATAR \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7");
  std::vector<ShapedGlyph> alone;
  shapeRun(font, line, {0, line.size(), false, 0}, alone);
  // Threads that come and go, as a build's helpers do: whatever a thread keeps for
  // shaping must outlive neither it nor the next one.
  std::vector<std::vector<ShapedGlyph>> results(4);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    // Each thread shapes into its own vector 20 times, clearing it first since shapeRun appends;
    // each of the four rounds starts four new threads.
    for (auto& r : results)
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          r.clear();
          shapeRun(font, line, {0, line.size(), false, 0}, r);
        }
      });
    for (auto& t : threads) t.join();
  }
  // Every thread's result must equal the single-threaded one, glyph by glyph.
  for (const auto& r : results) {
    ASSERT_EQ(r.size(), alone.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].glyph, alone[i].glyph);
      EXPECT_EQ(r[i].xAdvance, alone[i].xAdvance);
    }
  }
}

TEST(Shaper, NamesTheScriptOfACharacter) {
  const struct {
    char32_t c;
    const char* script;
  } cases[] = {{U'A', "Latn"}, {U'\u0645', "Arab"}, {U'\u05E9', "Hebr"}, {U'\u0928', "Deva"},
               {U'\u0E17', "Thai"}, {U'\u6771', "Hani"}, {U'1', "Zyyy"}, {U' ', "Zyyy"},
               {U'\u0301', "Zinh"}, {U'\u05B8', "Hebr"}};
  // Digits and spaces give Zyyy (kScriptCommon), and U+0301 gives Zinh (kScriptInherited), while
  // U+05B8 gives Hebr.
  for (const auto& c : cases) EXPECT_EQ(scriptOf(c.c), tagOf(c.script)) << std::hex << uint32_t(c.c);
  EXPECT_EQ(tagOf("Zyyy"), kScriptCommon);
  EXPECT_EQ(tagOf("Zinh"), kScriptInherited);
}

// Builds that shaped at the same time give their buffers back in either order; the one
// kept is the one grown for the longest run, so the next long run reuses it instead of
// growing another.
TEST(ShapingBuffers, KeepsTheBufferOfTheLongestRunWhicheverComesBackFirst) {
  for (const bool longFirst : {true, false}) {
    SCOPED_TRACE(longFirst ? "long run's buffer back first" : "short run's buffer back first");
    ShapingBuffers pool;
    ShapingBuffers::Lent a = pool.take(), b = pool.take();
    ASSERT_NE(a.buffer, b.buffer) << "two runs at once need two buffers";
    a.longest = 2000;
    b.longest = 12;
    // The pointer is saved before a is given back, so the test can check that the next take
    // returns this very buffer.
    hb_buffer_t* const grown = a.buffer;
    if (longFirst) {
      pool.give(a);
      pool.give(b);
    } else {
      pool.give(b);
      pool.give(a);
    }
    const ShapingBuffers::Lent next = pool.take();
    EXPECT_EQ(next.buffer, grown);
    EXPECT_EQ(next.longest, 2000u);
    EXPECT_EQ(hb_buffer_get_length(next.buffer), 0u) << "lent out empty";
    // next goes back to the pool, so no buffer stays lent when the pool is destroyed.
    pool.give(next);
  }
}

}  // namespace
}  // namespace kes::fonts
