#include "text/fallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/log.h"
#include "tests/support/temp_dir.h"
#include "tests/text/font_files.h"
#include "text/resolve.h"

namespace {

using namespace kes::fonts;
using kes::test::systemFont;

// Every installed font, scanned once for the whole program (reading every cmap is the
// slow part of a first scan).
const Catalogue& installed() {
  static const Catalogue catalogue = [] {
    kes::test::TempDir tmp;
    return scanFontFolders({systemFont("")}, tmp.file("Kestrune/fontcache-v3.tsv")).families;
  }();
  return catalogue;
}

// The catalogue face a loaded font was read from.
const Face* faceOf(const Catalogue& catalogue, const FontPtr& font) {
  for (const auto& family : catalogue)
    for (const auto& face : family.faces)
      if (face.path + "#" + std::to_string(face.faceIndex) == font->key) return &face;
  return nullptr;
}

bool draws(const FontPtr& font, const std::u32string& cluster) {
  for (char32_t c : cluster)
    if (!isDefaultIgnorable(c) && stbtt_FindGlyphIndex(&font->info, int(c)) == 0) return false;
  return true;
}

// One family of the catalogue under another name, with every face read by the reader.
Family renamed(const std::string& file, const std::string& name) {
  std::vector<Face> faces;
  listFaces(systemFont(file), faces);
  for (auto& f : faces) f.family = name;
  return {name, faces};
}

class Fallback : public ::testing::Test {
 protected:
  void SetUp() override { fontDataCache().clear(); }
  void TearDown() override { fontDataCache().clear(); }
  std::lock_guard<std::mutex> lock{buildMutex};
};

TEST(FallbackScript, BlocksAndIgnorables) {
  struct Case {
    char32_t c;
    FallbackScript script;
    bool ignorable;
  } cases[] = {
      {U'A', FallbackScript::None, false},         {0x00E9, FallbackScript::None, false},
      {0x0416, FallbackScript::None, false},       {0x6771, FallbackScript::Han, false},
      {0x3002, FallbackScript::Han, false},        {0x20B9F, FallbackScript::Han, false},
      {0x306E, FallbackScript::Kana, false},       {0x30AB, FallbackScript::Kana, false},
      {0xD55C, FallbackScript::Hangul, false},     {0x0628, FallbackScript::Arabic, false},
      {0xFEFB, FallbackScript::Arabic, false},     {0x05E9, FallbackScript::Hebrew, false},
      {0x0915, FallbackScript::Devanagari, false}, {0x0995, FallbackScript::Indic, false},
      {0x0D15, FallbackScript::Indic, false},      {0x0E01, FallbackScript::Thai, false},
      {0x1F600, FallbackScript::Symbols, false},   {0x2764, FallbackScript::Symbols, false},
      {0x200D, FallbackScript::None, true},        {0xFE0F, FallbackScript::None, true},
      {0xE0100, FallbackScript::None, true},       {0xE007F, FallbackScript::None, true},
      {0x200C, FallbackScript::None, true},        {0x0301, FallbackScript::None, false},
      {0x1F3FD, FallbackScript::Symbols, false},   {0x110000, FallbackScript::None, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fallbackScript(c.c), c.script) << std::hex << uint32_t(c.c);
    EXPECT_EQ(isDefaultIgnorable(c.c), c.ignorable) << std::hex << uint32_t(c.c);
  }
  for (auto s : {FallbackScript::Han, FallbackScript::Arabic, FallbackScript::Thai,
                 FallbackScript::Symbols})
    EXPECT_FALSE(scriptFamilies(s).empty());
  EXPECT_TRUE(scriptFamilies(FallbackScript::None).empty());
}

// Clusters on the fonts installed by scripts/setup: the family that draws each.
TEST_F(Fallback, ClustersOnInstalledFonts) {
  const Catalogue& catalogue = installed();
  ASSERT_GE(findFamily(catalogue, "Noto Sans CJK JP"), 0) << "fonts-noto-cjk";
  ASSERT_GE(findFamily(catalogue, "Noto Color Emoji"), 0) << "fonts-noto-color-emoji";
  const std::string kPrimary = "(primary)";
  struct Case {
    const char* primaryFamily;
    std::u32string cluster;
    std::vector<std::string> families;  // any of these; kPrimary for the primary font
  } cases[] = {
      {"DejaVu Sans", U"\u6771", {"Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
      {"DejaVu Sans", U"\u4EAC", {"Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
      {"Liberation Sans", U"\u6771", {"Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
      {"Cantarell", U"\u306E", {"Noto Sans CJK JP", "Noto Sans CJK SC", "WenQuanYi Micro Hei"}},
      {"Cantarell", U"\uD55C", {"Noto Sans CJK KR", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
      {"DejaVu Sans", U"\u00E9", {kPrimary}},
      {"DejaVu Sans", U"e\u0301", {kPrimary}},
      // Joiners and variation selectors need no glyph of their own.
      {"Cantarell", U"A\uFE0F", {kPrimary}},
      {"Cantarell", U"a\u200D", {kPrimary}},
      {"Liberation Sans", U"\u2713\uFE0E", {"DejaVu Sans"}},
      {"DejaVu Sans", U"\u00DF", {kPrimary}},
      // Arabic: the glyph list's DejaVu Sans has the basic letters.
      {"Cantarell", U"\u0628", {"DejaVu Sans", "Noto Sans Arabic", "Noto Naskh Arabic"}},
      {"Open Sans", U"\u0628\u064E", {"DejaVu Sans", "Noto Sans Arabic", "Noto Naskh Arabic"}},
      {"Cantarell", U"\u05E9", {"Liberation Sans", "DejaVu Sans", "Noto Sans Hebrew"}},
      {"DejaVu Sans", U"\u0E01", {"Noto Sans Thai", "Noto Serif Thai", "FreeSerif"}},
      {"DejaVu Sans", U"\u0E01\u0E35", {"Noto Sans Thai", "Noto Serif Thai", "FreeSerif"}},
      {"DejaVu Sans", U"\u0915\u093F", {"Noto Sans Devanagari", "Lohit Devanagari", "FreeSans"}},
      {"DejaVu Sans", U"\u0995", {"Noto Sans Bengali", "FreeSans", "FreeSerif"}},
      // Symbols and emoji: a font with outlines, never the colour emoji font.
      {"Cantarell", U"\u2318", {"DejaVu Sans"}},
      {"Cantarell", U"\u2764\uFE0F", {"DejaVu Sans"}},
      {"Liberation Sans", U"\u265E", {"DejaVu Sans"}},
      {"DejaVu Sans", U"\U0001F600", {"Noto Sans Symbols 2", "Noto Sans Symbols", "FreeSerif", "Symbola", kPrimary}},
      {"DejaVu Sans", U"\U0001F44D\U0001F3FD", {kPrimary}},
      {"DejaVu Sans", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", {kPrimary}},
      // Only one installed family has it: found through the stored coverage.
      {"DejaVu Sans", U"\U00012000", {"Noto Sans Cuneiform"}},
      {"DejaVu Sans", U"\u16A0", {"Noto Sans Runic", "FreeSerif", "FreeSans", "FreeMono"}},
      // Nothing has it: the primary's box.
      {"DejaVu Sans", U"\u0378", {kPrimary}},
      {"DejaVu Sans", U"\U0010FFFD", {kPrimary}},
      {"DejaVu Sans", U"\U00110000", {kPrimary}},
      {"DejaVu Sans", U"\u200D", {kPrimary}},
      {"DejaVu Sans", U"", {kPrimary}},
  };
  for (const auto& c : cases) {
    const auto resolved = resolveFont(catalogue, c.primaryFamily, kRegular);
    ASSERT_TRUE(resolved && resolved->familyName == c.primaryFamily) << c.primaryFamily;
    FallbackFonts fallbacks;
    const FontPtr font = fontForCluster(catalogue, resolved->font, fallbacks, c.cluster.data(), c.cluster.size());
    ASSERT_TRUE(font && font->ok);
    const Face* face = faceOf(catalogue, font);
    ASSERT_NE(face, nullptr) << font->key;
    const std::string got = font == resolved->font ? kPrimary : face->family;
    std::string wanted;
    for (const auto& f : c.families) wanted += f + "; ";
    EXPECT_NE(std::find(c.families.begin(), c.families.end(), got), c.families.end())
        << c.primaryFamily << " U+" << std::hex << uint32_t(c.cluster.empty() ? 0 : c.cluster[0])
        << ": " << got << ", wanted one of " << wanted;
    EXPECT_TRUE(face->outlines) << got;
    if (font != resolved->font) {
      EXPECT_TRUE(draws(font, c.cluster)) << got;
    }
  }
}

// Fonts renamed to the names the lists look for, so the order is the test's own.
TEST_F(Fallback, GlyphListOrderSkipsFontsThatCannotServe) {
  const Catalogue catalogue = {
      renamed("truetype/noto/NotoColorEmoji.ttf", "Arial Unicode MS"),   // no outlines
      renamed("truetype/liberation2/LiberationSans-Regular.ttf", "Arial"),  // lacks U+2318, U+2764
      renamed("opentype/cantarell/Cantarell-Regular.otf", "Cantarell"),
      renamed("truetype/freefont/FreeSerif.ttf", "Liberation Sans"),
      renamed("truetype/dejavu/DejaVuSans.ttf", "Segoe UI"),
  };
  const FontPtr primary = resolveFont(catalogue, "Cantarell", kRegular)->font;
  auto familyFor = [&](const std::u32string& cluster, FallbackFonts& fallbacks) {
    const FontPtr font = fontForCluster(catalogue, primary, fallbacks, cluster.data(), cluster.size());
    return font == primary ? std::string("(primary)") : faceOf(catalogue, font)->family;
  };
  struct Case {
    std::u32string cluster;
    const char* family;
  } cases[] = {
      {U"A", "(primary)"},
      {U"\u20AC", "(primary)"},
      {U"\u05D0", "Arial"},          // first of the list that has it
      {U"\u2318", "Segoe UI"},       // Arial lacks it: skipped, Segoe UI comes before Liberation Sans
      {U"\u2764\uFE0F", "Segoe UI"},  // the emoji font has it but no outlines
      {U"\u05D0\u2318", "Segoe UI"},  // one font for the whole cluster
  };
  for (const auto& c : cases) {
    FallbackFonts fallbacks;
    EXPECT_EQ(familyFor(c.cluster, fallbacks), c.family) << std::hex << uint32_t(c.cluster[0]);
  }

  // One strip: each font loaded once, only fonts that serve are loaded at all, and an
  // answer (a missing one too) is not searched again.
  FallbackFonts strip;
  for (const auto& cluster : {U"\u05D0", U"\u2318", U"\u2764", U"\u05D1", U"\u2318", U"\u0378", U"\u0378"})
    familyFor(cluster, strip);
  std::vector<std::string> tried;
  for (const auto& t : strip.tried) tried.push_back(t.face->family);
  EXPECT_EQ(tried, (std::vector<std::string>{"Arial", "Segoe UI"}))
      << "the bitmap-only font is never even read";
  fontDataCache().clear();
  const FontPtr again = fontForCluster(catalogue, primary, strip, U"\u2318", 1);
  EXPECT_EQ(again, strip.tried[1].font) << "the strip keeps its fonts when the cache drops them";
}

// Faces made by hand carry no coverage: they are opened to tell, but never by the search
// over the whole catalogue.
TEST_F(Fallback, FacesWithoutStoredCoverage) {
  Face dejavu;
  dejavu.path = systemFont("truetype/dejavu/DejaVuSans.ttf");
  dejavu.family = "Helvetica";
  Face cantarell;
  cantarell.path = systemFont("opentype/cantarell/Cantarell-Regular.otf");
  cantarell.family = "Cantarell";
  Face other = dejavu;
  other.family = "Zed";
  const FontPtr primary = loadFont(cantarell);
  const char32_t c = 0x2318;
  FallbackFonts listed;
  const Catalogue withList = buildFamilies({cantarell, dejavu});
  EXPECT_NE(fontForCluster(withList, primary, listed, &c, 1), primary);
  FallbackFonts unlisted;
  const Catalogue withoutList = buildFamilies({cantarell, other});
  EXPECT_EQ(fontForCluster(withoutList, primary, unlisted, &c, 1), primary);
  EXPECT_TRUE(unlisted.tried.empty());
}

std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(Fallback, BitmapOnlyFontIsNeverPrimary) {
  const Catalogue catalogue = {
      renamed("truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"),
      renamed("truetype/noto/NotoColorEmoji.ttf", "Noto Color Emoji"),
      renamed("truetype/noto/NotoColorEmoji.ttf", "Another Emoji"),
  };
  ASSERT_FALSE(catalogue[1].faces.at(0).outlines);
  logLines().clear();
  kes::setLogCallback([](const char* line) { logLines().push_back(line); });
  for (int style : {kRegular, kBold, kRegular}) {
    const auto resolved = resolveFont(catalogue, "Noto Color Emoji", style);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->familyName, "DejaVu Sans");
  }
  const auto other = resolveFont(catalogue, "Another Emoji", kRegular);
  kes::setLogCallback(nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->familyName, "DejaVu Sans");
  ASSERT_EQ(logLines().size(), 2u) << "one line per choice, not one per build";
  EXPECT_NE(logLines()[0].find("Noto Color Emoji"), std::string::npos) << logLines()[0];
  EXPECT_NE(logLines()[0].find("DejaVu Sans"), std::string::npos) << logLines()[0];
  EXPECT_EQ(logLines()[0].rfind("Plex9pro: ", 0), 0u);

  // Not even as the last resort of an otherwise empty catalogue.
  const Catalogue onlyBitmaps = {renamed("truetype/noto/NotoColorEmoji.ttf", "Arial")};
  EXPECT_FALSE(resolveFont(onlyBitmaps, "Arial", kRegular));
}

}  // namespace
