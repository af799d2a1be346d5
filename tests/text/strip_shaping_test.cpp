// Lines in several scripts through the strip builder: the glyphs it lays out, in the
// order they appear on screen, against HarfBuzz's own answer for the same text
// (tests/fixtures/shaping), and what letter spacing and stacking do to clusters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/text/font_files.h"
#include "tests/text/shaping_reference.h"
#include "text/strip_builder.h"
#include "text/utf8.h"

namespace kes::fonts {
namespace {

struct Installed {
  Catalogue catalogue;
  bool ok = false;
};

// A catalogue of the given families (one face each); ok when every file is readable.
Installed catalogueOf(const std::vector<std::pair<std::string, std::string>>& families) {
  Installed in;
  std::vector<Face> faces;
  in.ok = true;
  for (const auto& [family, file] : families) {
    Face f;
    f.path = test::systemFont(file);
    f.family = family;
    f.style = "Regular";
    faces.push_back(f);
    in.ok = in.ok && !test::readFont(file).empty();
  }
  in.catalogue = buildFamilies(faces);
  return in;
}

StripRequest request(const std::string& family, const std::string& text, float size = 64.0f) {
  StripRequest r;
  r.family = family;
  r.text = text;
  r.size = size;
  r.padRatio = 0.22f;
  return r;
}

float scaleOf(const FontPtr& font, float size) { return stbtt_ScaleForMappingEmToPixels(&font->info, size); }

// Glyph ids, clusters and positions (pen plus offsets, at the request's size) equal to the
// concatenation of the reference runs, which are listed in the order they appear on screen.
void expectLineMatches(const std::vector<PlacedGlyph>& got, const std::vector<const test::Reference*>& runs,
                       size_t lineLength, float size) {
  std::vector<ShapedGlyph> want;
  std::vector<size_t> runStart;
  for (const test::Reference* r : runs) {
    const size_t start = decodeUtf8(r->before).size();
    for (ShapedGlyph g : r->glyphs) {
      g.cluster += static_cast<uint32_t>(start);
      want.push_back(g);
    }
  }
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(got.empty());
  const float scale = scaleOf(got[0].font, size);
  const double tolerance = size / 64.0;
  double pen = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("glyph " + std::to_string(i));
    EXPECT_EQ(got[i].glyph, static_cast<int>(want[i].glyph));
    EXPECT_EQ(got[i].cluster, want[i].cluster);
    EXPECT_LT(got[i].cluster, lineLength);
    EXPECT_NEAR(got[i].x, pen + want[i].xOffset * scale, tolerance);
    EXPECT_NEAR(got[i].y, -want[i].yOffset * scale, tolerance);
    pen += want[i].xAdvance * scale;
  }
}

TEST(StripShaping, LinesMatchHarfBuzzInScreenOrder) {
  const std::vector<test::Reference> refs = test::loadReferences();
  const struct {
    const char* family;
    const char* file;
    const char* text;
    std::vector<const char*> runs;  // reference runs, left to right on screen
  } cases[] = {
      // Joined Arabic, right to left.
      {"DejaVu Sans", "truetype/dejavu/DejaVuSans.ttf", "مرحبا بالعالم", {"arabic-dejavu"}},
      {"Noto Naskh Arabic", "truetype/noto/NotoNaskhArabic-Regular.ttf", "مرحبا بالعالم", {"arabic-naskh"}},
      // Points on their letters.
      {"Noto Sans Hebrew", "truetype/noto/NotoSansHebrew-Regular.ttf", "שָׁלוֹם עוֹלָם", {"hebrew-points"}},
      // Reordered vowel sign and conjuncts.
      {"Noto Sans Devanagari", "truetype/noto/NotoSansDevanagari-Regular.ttf", "नमस्ते दुनिया",
       {"devanagari-noto"}},
      {"Noto Sans Thai", "truetype/noto/NotoSansThai-Regular.ttf", "ที่ น้ำ", {"thai-marks"}},
      // Latin, then the digits that follow the Arabic word, then the word reversed: in a
      // left-to-right line the number joins the right-to-left run before it.
      {"DejaVu Sans", "truetype/dejavu/DejaVuSans.ttf", "Hello مرحبا 123",
       {"mixed-latin-run", "mixed-digit-run", "mixed-arabic-run"}},
      {"Open Sans", "truetype/open-sans/OpenSans-Regular.ttf", "AVATAR Wave To Yoyo, LT", {"kerning-opensans"}},
      {"FreeSans", "truetype/freefont/FreeSans.ttf", "AVATAR Wave To Yoyo, LT", {"kerning-freesans"}},
      {"FreeSans", "truetype/freefont/FreeSans.ttf", "office waffle fi", {"ligatures-freesans"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Installed fonts = catalogueOf({{c.family, c.file}});
    if (!fonts.ok) {
      std::printf("[ SKIPPED  ] %s: %s is not readable here\n", c.text, test::systemFont(c.file).c_str());
      continue;
    }
    std::vector<const test::Reference*> runs;
    for (const char* name : c.runs) {
      runs.push_back(test::findReference(refs, name));
      ASSERT_NE(runs.back(), nullptr) << name;
    }
    const StripRequest r = request(c.family, c.text);
    expectLineMatches(placeGlyphs(fonts.catalogue, r), runs, decodeUtf8(c.text).size(), r.size);
    EXPECT_TRUE(buildStrip(fonts.catalogue, r)->ok);
  }
}

// The default font lacks the ideographs: they come from an installed CJK font, not as
// missing-glyph boxes, while the Latin letters stay in the default font.
TEST(StripShaping, IdeographsInALatinFontComeFromAnInstalledCjkFont) {
  const Installed fonts = catalogueOf({{"DejaVu Sans", test::kDejaVuSans},
                                       {"WenQuanYi Micro Hei", test::kWqyMicroHei}});
  if (!fonts.ok) GTEST_SKIP() << "DejaVu Sans or WenQuanYi Micro Hei is not installed here";
  const std::vector<PlacedGlyph> g = placeGlyphs(fonts.catalogue, request("DejaVu Sans", "Grüße 東京"));
  ASSERT_EQ(g.size(), 8u);
  for (const PlacedGlyph& p : g) {
    SCOPED_TRACE("cluster " + std::to_string(p.cluster));
    EXPECT_NE(p.glyph, 0) << "a missing-glyph box";
    const bool ideograph = p.cluster >= 6;
    EXPECT_EQ(p.font->key.find("DejaVuSans") != std::string::npos, !ideograph) << p.font->key;
    if (ideograph) {
      EXPECT_EQ(stbtt_FindGlyphIndex(&p.font->info, p.cluster == 6 ? 0x6771 : 0x4EAC), p.glyph);
    }
  }
  for (size_t i = 1; i < g.size(); ++i) EXPECT_GT(g[i].x, g[i - 1].x);
  EXPECT_TRUE(buildStrip(fonts.catalogue, request("DejaVu Sans", "Grüße 東京"))->ok);
}

// A right-to-left stretch drawn with two fonts (Hebrew from a fallback, the hyphen from
// the Latin primary) is read right to left as a whole: clusters fall from left to right.
TEST(StripShaping, RightToLeftStretchAcrossFontsKeepsItsOrder) {
  const Installed fonts = catalogueOf({{"Open Sans", "truetype/open-sans/OpenSans-Regular.ttf"},
                                       {"Noto Sans Hebrew", "truetype/noto/NotoSansHebrew-Regular.ttf"}});
  if (!fonts.ok) GTEST_SKIP() << "Open Sans or Noto Sans Hebrew is not installed here";
  const std::vector<PlacedGlyph> g = placeGlyphs(fonts.catalogue, request("Open Sans", "שלום-עולם"));
  ASSERT_EQ(g.size(), 9u);
  EXPECT_EQ(g[4].cluster, 4u);
  EXPECT_NE(g[4].font, g[0].font) << "the hyphen comes from the primary, the letters from the fallback";
  for (size_t i = 1; i < g.size(); ++i) {
    EXPECT_LT(g[i].cluster, g[i - 1].cluster) << "glyph " << i;
    EXPECT_GT(g[i].x, g[i - 1].x);
  }
}

// Characters no installed font draws: one missing-glyph box for each character the reader
// sees, however many code points it is made of (emoji sequences, a flag, a letter with
// marks), and one for each of two such characters side by side.
TEST(StripShaping, WhatNoFontDrawsIsOneBoxPerCluster) {
  const Installed fonts = catalogueOf({{"DejaVu Sans", test::kDejaVuSans}});
  if (!fonts.ok) GTEST_SKIP() << "DejaVu Sans is not installed here";
  const FontPtr dejavu = placeGlyphs(fonts.catalogue, request("DejaVu Sans", "a"))[0].font;
  struct Case {
    const char* name;
    std::string text;
    size_t boxes;
  };
  const Case cases[] = {
      {"family", "a\U0001F468\u200D\U0001F469\u200D\U0001F467b", 1},
      {"flag", "a\U0001F1E9\U0001F1EAb", 1},
      {"skin tone", "a\U0001F44D\U0001F3FDb", 1},
      {"two flags", "a\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7b", 2},
      {"keycap sequence", "a\U0001F9D1\uFE0F\u20E3b", 1},
      {"unassigned with a mark", "a\u0378\u0301\u0379b", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char32_t cp : decodeUtf8(c.text))
      if (cp > 0x2000 && cp != 0x200D && cp != 0xFE0F && cp != 0x20E3 && cp != 0x0301 &&
          stbtt_FindGlyphIndex(&dejavu->info, static_cast<int>(cp)) != 0)
        GTEST_SKIP() << "DejaVu Sans here draws U+" << std::hex << uint32_t(cp);
    const std::vector<PlacedGlyph> g = placeGlyphs(fonts.catalogue, request("DejaVu Sans", c.text));
    size_t boxes = 0;
    for (const PlacedGlyph& p : g) boxes += p.glyph == 0;
    EXPECT_EQ(boxes, c.boxes);
    ASSERT_GE(g.size(), 2u);
    EXPECT_NE(g.front().glyph, 0);
    EXPECT_NE(g.back().glyph, 0);
    for (size_t i = 1; i < g.size(); ++i) EXPECT_GE(g[i].x, g[i - 1].x) << "glyph " << i;
    EXPECT_GT(g.back().x, g.front().x + 2 * 0.5 * 64) << "the boxes take room";
  }
}

// Letter spacing goes after every cluster, but not between the joined letters of an
// Arabic word: "ab مرحبا" with spacing keeps the Arabic glyphs where they were relative
// to each other and moves every Latin cluster by the spacing.
TEST(StripShaping, LetterSpacingSparesJoinedWordsAndFollowsClusters) {
  const Installed fonts = catalogueOf({{"DejaVu Sans", test::kDejaVuSans}});
  if (!fonts.ok) GTEST_SKIP() << "DejaVu Sans is not installed here";
  StripRequest plain = request("DejaVu Sans", "ab \xC3\xA9\xCC\x82 مرحبا x");
  StripRequest spaced = plain;
  spaced.letterSpacing = 0.25f;
  const std::vector<PlacedGlyph> a = placeGlyphs(fonts.catalogue, plain), b = placeGlyphs(fonts.catalogue, spaced);
  ASSERT_EQ(a.size(), b.size());
  const double step = 0.25 * plain.size;
  // Clusters, left to right: a, b, space, e-acute with its circumflex, space, the Arabic
  // word (one joined run), space, x.
  int gaps = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    const double moved = (b[i].x - b[i - 1].x) - (a[i].x - a[i - 1].x);
    const bool arabicPair = a[i].cluster >= 6 && a[i].cluster <= 10 && a[i - 1].cluster >= 6 && a[i - 1].cluster <= 10;
    if (arabicPair || a[i].cluster == a[i - 1].cluster) {
      EXPECT_NEAR(moved, 0.0, 1e-3) << "inside a cluster or a joined word, glyph " << i;
    } else {
      EXPECT_NEAR(moved, step, 1e-3) << "between clusters, glyph " << i;
      ++gaps;
    }
  }
  EXPECT_EQ(gaps, 7);
}

// Stacked letters: one cell per cluster, so a Hebrew letter with its points is one cell
// and its points stay over it.
TEST(StripShaping, StackedLettersStackClusters) {
  const Installed fonts = catalogueOf({{"Noto Sans Hebrew", "truetype/noto/NotoSansHebrew-Regular.ttf"}});
  if (!fonts.ok) GTEST_SKIP() << "Noto Sans Hebrew is not installed here";
  StripRequest r = request("Noto Sans Hebrew", "שָׁלוֹם");  // 7 code points, 4 clusters
  r.stacked = true;
  const auto s = buildStrip(fonts.catalogue, r);
  ASSERT_TRUE(s->ok);
  const float step = 0.92f * (s->ascent - s->descent);
  EXPECT_NEAR(s->advance, 4 * step, 1e-3);
  EXPECT_EQ(s->stripH, static_cast<int>(std::ceil(double(s->ascent) - s->descent + 3.0 * step + 2.0 * s->pad)));
  // Every glyph of a cluster sits in its cluster's row.
  const std::vector<PlacedGlyph> g = placeGlyphs(fonts.catalogue, r);
  const size_t rowOf[] = {0, 0, 0, 1, 2, 2, 3};
  for (const PlacedGlyph& p : g) {
    ASSERT_LT(p.cluster, 7u);
    EXPECT_NEAR(p.y, rowOf[p.cluster] * step, 0.2 * step) << "cluster " << p.cluster;
  }
}

}  // namespace
}  // namespace kes::fonts
