/*
 * Tests family lookup, face scoring, the font data cache, family resolution with substitutes and
 * per-strip glyph fallback, mostly against catalogues built from installed system fonts under
 * chosen family names. The helpers face and realFace make Face records: face with made-up paths,
 * realFace pointing at real files. buildFamilies turns lists of them into a Catalogue whose family
 * indexes the lookups return. Tests that load fonts run in the Resolve fixture, which clears
 * fontDataCache before and after each test, so checks on cache order and size start from nothing.
 * The glyph tests pass a FontPtr slot that lookupGlyph fills on the first glyph the primary font
 * lacks and then keeps using.
 */
#include "text/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"
#include "tests/text/font_bytes.h"

namespace {

using namespace kes::fonts;
using kes::test::systemFont;

Face face(const std::string& family, const std::string& style, int weight, bool italic = false,
          const std::string& path = "") {
  // Without a file path the face gets one made from family and style, e.g. face("Arial",
  // "Regular", 400) has path "Arial-Regular", so each made-up face in a catalogue has a path of
  // its own.
  Face f;
  f.path = path.empty() ? family + "-" + style : path;
  f.family = family;
  f.style = style;
  f.weight = weight;
  f.italic = italic;
  return f;
}

Face realFace(const std::string& file, const std::string& asFamily, const std::string& style = "Regular",
              int index = 0) {
  // Weight is 700 only when the style begins with "Bold" (find returns 0), so "Bold" gives 700
  // while "Book" or "Regular" give 400; the family name is the one passed in, not the file's own.
  Face f = face(asFamily, style, style.find("Bold") == 0 ? 700 : 400, false, systemFont(file));
  f.faceIndex = index;
  return f;
}

// Every test starts with an empty font cache and holds the build lock, as a build does.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override { fontDataCache().clear(); }
  void TearDown() override { fontDataCache().clear(); }
  // Taken when the fixture object is built, before SetUp, and released when it is destroyed, after
  // TearDown, so both cache clears also happen under the lock.
  std::lock_guard<std::mutex> lock{buildMutex};
};

// Only blanks around a name and letter case are ignored: "SegoeUI" does not match "Segoe UI", a
// prefix such as "Aria" gives -1, and so does the empty name.
TEST(FindFamily, ExactNameIgnoringCaseAndBlanks) {
  const Catalogue catalogue = buildFamilies({face("Arial", "Regular", 400),
                                            face("Arial Black", "Regular", 900),
                                            face("Segoe UI", "Regular", 400)});
  struct Case {
    const char* name;
    int index;
  } cases[] = {
      {"Arial", 0}, {" arial \t", 0}, {"ARIAL BLACK", 1}, {"Aria", -1},
      {"Arial Bl", -1}, {"SegoeUI", -1}, {"", -1}, {"\xC3\x84rial", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(findFamily(catalogue, c.name), c.index) << c.name;

  // findFirstFamily walks familyFallbacks in its own order and returns the catalogue index of the
  // first family present; with none present it returns 0, the catalogue's first family, and -1
  // only for an empty catalogue.
  EXPECT_EQ(findFirstFamily(catalogue, familyFallbacks), 0);
  const Catalogue noArial = buildFamilies({face("Cantarell", "Regular", 400),
                                           face("Helvetica", "Regular", 400),
                                           face("Segoe UI", "Regular", 400)});
  EXPECT_EQ(findFirstFamily(noArial, familyFallbacks), 1) << "Helvetica before Segoe UI";
  const Catalogue none = buildFamilies({face("Cantarell", "Regular", 400), face("Zed", "Regular", 400)});
  EXPECT_EQ(findFirstFamily(none, familyFallbacks), 0) << "the first family of the catalogue";
  EXPECT_EQ(findFirstFamily(Catalogue{}, familyFallbacks), -1);
}

// Each case builds a family named F from its faces in the listed order, since ties go to the
// earlier face, and checks the style name of the face pickFace returns.
TEST(PickFace, Scores) {
  struct Case {
    const char* what;
    std::vector<Face> faces;
    int style;
    std::string expected;  // style of the chosen face
  } cases[] = {
      {"bold among regular, bold, black",
       {face("F", "Regular", 400), face("F", "Bold", 700), face("F", "Black", 900)}, kBold, "Bold"},
      {"bold italic: slant matters more than weight",
       {face("F", "Regular", 400), face("F", "Bold", 700), face("F", "Italic", 400, true)},
       kBoldItalic, "Italic"},
      {"regular beats book", {face("F", "Book", 400), face("F", "Regular", 400)}, kRegular, "Regular"},
      {"medium beats light", {face("F", "Light", 300), face("F", "Medium", 500)}, kRegular, "Medium"},
      {"tie goes to the first listed",
       {face("F", "Bold Condensed", 700), face("F", "Regular", 400)}, kBold, "Bold Condensed"},
      {"tie goes to the first listed (other order)",
       {face("F", "Regular", 400), face("F", "Bold Condensed", 700)}, kBold, "Regular"},
      {"narrow avoided", {face("F", "Narrow", 400), face("F", "Light", 300)}, kRegular, "Light"},
      {"name bonus only for style 0", {face("F", "Regular", 400), face("F", "Book", 400)}, kItalic,
       "Regular"},
      {"italic wanted", {face("F", "Regular", 400), face("F", "Oblique", 400, true)}, kItalic,
       "Oblique"},
      {"roman bonus", {face("F", "Text", 400), face("F", "Roman", 400)}, kRegular, "Roman"},
      {"only an italic face", {face("F", "Italic", 400, true)}, kRegular, "Italic"},
      {"style out of range reads as regular", {face("F", "Bold", 700), face("F", "Regular", 400)}, 7,
       "Regular"},
      // Weights a damaged cache line can carry: no overflow, and the face stays reachable.
      {"only face, lowest weight", {face("F", "Thin", INT32_MIN)}, kBold, "Thin"},
      {"only face, highest weight", {face("F", "Heavy", INT32_MAX)}, kRegular, "Heavy"},
      {"damaged weights lose to real ones",
       {face("F", "Heavy", INT32_MAX), face("F", "Thin", INT32_MIN), face("F", "Bold", 700)}, kBold,
       "Bold"},
  };
  for (const auto& c : cases) {
    Family family{"F", c.faces};
    const Face* chosen = pickFace(family, c.style);
    ASSERT_NE(chosen, nullptr) << c.what;
    EXPECT_EQ(chosen->style, c.expected) << c.what;
  }
  // A family without faces is the only case here that gives no face.
  EXPECT_EQ(pickFace(Family{"F", {}}, kRegular), nullptr);
}

// Seven files go through a cache that holds six: the seventh load evicts the first, and the cache
// vector lists fonts from oldest to newest.
TEST_F(Resolve, LoadFontCachesSixAndFailuresToo) {
  const char* files[] = {
      "truetype/dejavu/DejaVuSans.ttf",          "truetype/dejavu/DejaVuSans-Bold.ttf",
      "truetype/dejavu/DejaVuSerif.ttf",         "truetype/dejavu/DejaVuSansMono.ttf",
      "opentype/cantarell/Cantarell-Regular.otf", "truetype/liberation2/LiberationSans-Regular.ttf",
      "truetype/liberation2/LiberationMono-Regular.ttf",
  };
  std::vector<FontPtr> loaded;
  for (const char* f : files) {
    loaded.push_back(loadFont(realFace(f, "X")));
    EXPECT_TRUE(loaded.back()->ok) << f;
  }
  // The key is the path plus "#" and the face index, so the same file under another family name,
  // as with "Y" below, hits the same entry.
  EXPECT_EQ(loaded[0]->key, systemFont(files[0]) + "#0");
  ASSERT_EQ(fontDataCache().size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(fontDataCache()[i], loaded[i + 1]) << "oldest first";
  EXPECT_EQ(loadFont(realFace(files[3], "Y")), loaded[3]) << "a hit returns the same object";
  EXPECT_EQ(fontDataCache().front(), loaded[1]) << "a hit does not reorder";
  // This reload evicts loaded[1], then the oldest entry, which is why the front becomes loaded[2].
  EXPECT_NE(loadFont(realFace(files[0], "X")), loaded[0]) << "the evicted font is read again";
  EXPECT_EQ(fontDataCache().front(), loaded[2]);

  const FontPtr missing = loadFont(realFace("truetype/dejavu/none.ttf", "X"));
  EXPECT_FALSE(missing->ok);
  // A failed load is kept in the cache like a good one: the second call returns the object from
  // the first instead of a new one.
  EXPECT_EQ(loadFont(realFace("truetype/dejavu/none.ttf", "X")), missing) << "failures are cached";
}

TEST_F(Resolve, LoadFontFacesAndBrokenFiles) {
  kes::test::TempDir tmp;
  std::vector<uint8_t> dejavu;
  {
    // The real file's bytes are the base for the damaged copies written below into the temporary
    // folder.
    std::ifstream in(std::filesystem::u8path(systemFont("truetype/dejavu/DejaVuSans.ttf")), std::ios::binary);
    dejavu.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(std::filesystem::u8path(tmp.file(name)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return tmp.file(name);
  };
  // Cut at half and at 8 bytes, plain text, and a font with no tables: each of these is expected
  // to load with ok false.
  const std::string half = write("half.ttf", std::vector<uint8_t>(dejavu.begin(), dejavu.begin() + dejavu.size() / 2));
  const std::string tiny = write("tiny.ttf", std::vector<uint8_t>(dejavu.begin(), dejavu.begin() + 8));
  const std::string text = write("text.ttf", std::vector<uint8_t>(100, 'x'));
  const std::string noTables = write("empty.ttf", kes::test::sfnt({}));
  std::vector<uint8_t> zeroEm = dejavu;
  {
    // head's units per em set to 0.
    const auto b = zeroEm.data();
    // numTables is the big-endian 16-bit value at bytes 4 and 5 of the font header.
    const uint32_t n = (b[4] << 8) | b[5];
    for (uint32_t i = 0; i < n; ++i) {
      // Table records follow the 12-byte header, 16 bytes each: tag, checksum, offset, length.
      uint8_t* rec = b + 12 + 16 * i;
      if (std::equal(rec, rec + 4, "head")) {
        // The head table's offset is the big-endian 32-bit value at record bytes 8 to 11;
        // unitsPerEm lies 18 bytes into that table.
        const uint32_t at = (rec[8] << 24) | (rec[9] << 16) | (rec[10] << 8) | rec[11];
        b[at + 18] = b[at + 19] = 0;
      }
    }
  }
  const std::string noEm = write("zero-em.ttf", zeroEm);

  struct Case {
    std::string path;
    int index;
    bool ok;
  } cases[] = {
      {systemFont("truetype/wqy/wqy-microhei.ttc"), 1, true},
      {systemFont("truetype/wqy/wqy-microhei.ttc"), 2, false},
      {systemFont("truetype/wqy/wqy-microhei.ttc"), -1, false},
      {systemFont("opentype/noto/NotoSansCJK-Regular.ttc"), 9, true},  // CFF in a collection
      {systemFont("truetype/dejavu/DejaVuSans.ttf"), 1, false},
      {half, 0, false},
      {tiny, 0, false},
      {text, 0, false},
      {noTables, 0, false},
      {noEm, 0, false},
      {tmp.path(), 0, false},  // a folder
  };
  // Failures carry the key path#index just as loads do, including "#-1" for a negative index; in
  // the collection index 1 loads while 2 does not, and a single-font file rejects index 1.
  for (const auto& c : cases) {
    Face f;
    f.path = c.path;
    f.faceIndex = c.index;
    const FontPtr font = loadFont(f);
    EXPECT_EQ(font->ok, c.ok) << c.path << " #" << c.index;
    EXPECT_EQ(font->key, c.path + "#" + std::to_string(c.index));
  }
  Face cjk;
  cjk.path = systemFont("opentype/noto/NotoSansCJK-Regular.ttc");
  cjk.faceIndex = 9;
  // The CFF face from the collection is checked to map a code point, not only to open.
  EXPECT_NE(stbtt_FindGlyphIndex(&loadFont(cjk)->info, 0x6C34), 0);
}

// Real fonts under the names the fallback lists look for.
Catalogue realCatalogue(bool brokenArial = false) {
  // Broken Bold's Regular face is a real bold file while its Bold face points at a missing one,
  // and brokenArial swaps Arial's file for a missing one, so the tests can see what happens when
  // the picked face fails to load.
  return buildFamilies({
      realFace("opentype/cantarell/Cantarell-Regular.otf", "Cantarell"),
      realFace("opentype/cantarell/Cantarell-Bold.otf", "Cantarell", "Bold"),
      realFace(brokenArial ? "truetype/liberation2/missing.ttf" : "truetype/liberation2/LiberationSans-Regular.ttf",
               "Arial"),
      realFace("truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans", "Book"),
      realFace("truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans", "Bold"),
      realFace("truetype/dejavu/DejaVuSans-Bold.ttf", "Broken Bold", "Regular"),
      realFace("truetype/dejavu/none.ttf", "Broken Bold", "Bold"),
  });
}

TEST_F(Resolve, ResolveFontWithSubstitutes) {
  const Catalogue catalogue = realCatalogue();
  struct Case {
    const char* family;
    int style;
    const char* name;   // family display name, blank, style: the strip's font name
    const char* file;
  } cases[] = {
      {"cantarell ", kBold, "Cantarell Bold", "Cantarell-Bold.otf"},
      {"Cantarell", kItalic, "Cantarell Regular", "Cantarell-Regular.otf"},
      {"DejaVu Sans", kRegular, "DejaVu Sans Book", "DejaVuSans.ttf"},
      {"Not Installed", kRegular, "Arial Regular", "LiberationSans-Regular.ttf"},
  };
  // The trailing blank and the case in "cantarell " are ignored; Cantarell has no italic face, so
  // kItalic falls to Regular; DejaVu Sans regular is its Book face; an unknown family resolves to
  // Arial, read from the Liberation Sans file.
  for (const auto& c : cases) {
    const auto resolved = resolveFont(catalogue, c.family, c.style);
    ASSERT_TRUE(resolved) << c.family;
    EXPECT_TRUE(resolved->font->ok);
    EXPECT_EQ(resolved->familyName + " " + resolved->styleName, c.name);
    // The key is the path followed by "#0", so its file name part ends in "#0" too.
    EXPECT_EQ(std::filesystem::u8path(resolved->font->key).filename().u8string(),
              std::string(c.file) + "#0");
  }
  EXPECT_FALSE(resolveFont(Catalogue{}, "Arial", kRegular)) << "empty catalogue";
  EXPECT_FALSE(resolveFont(catalogue, "Broken Bold", kBold))
      << "a primary that does not load gives no font, though another face would";
  EXPECT_TRUE(resolveFont(catalogue, "Broken Bold", kRegular));
  const Catalogue withoutSubstitutes =
      buildFamilies({realFace("opentype/cantarell/Cantarell-Regular.otf", "Cantarell")});
  // With no family from familyFallbacks present, the catalogue's first family stands in, as
  // findFirstFamily returns 0.
  const auto first = resolveFont(withoutSubstitutes, "Arial", kRegular);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->familyName, "Cantarell");
}

TEST_F(Resolve, GlyphFallbackIsOneFontPerStrip) {
  const Catalogue catalogue = realCatalogue();
  const auto primary = resolveFont(catalogue, "Cantarell", kRegular)->font;
  const float size = 100.f;
  // Cantarell maps 1000 units to the em and Liberation Sans 2048, so at size 100 the scales are
  // 0.1 and about 0.0488.
  const float primaryScale = size / 1000.f, arialScale = size / 2048.f;  // units per em

  // One strip's fallback font: empty until the primary font lacks a glyph, then kept for every
  // later lookup in that strip.
  FontPtr slot;
  GlyphChoice g = lookupGlyph(catalogue, primary, slot, 'A', size);
  EXPECT_EQ(g.font, primary);
  EXPECT_NE(g.glyph, 0);
  EXPECT_FLOAT_EQ(g.scale, primaryScale);
  EXPECT_FALSE(slot) << "no search while the primary font has the glyph";

  // U+2318 only DejaVu Sans has, but the fallback is Arial, the first installed family of
  // the list: the primary font's missing glyph is drawn.
  g = lookupGlyph(catalogue, primary, slot, 0x2318, size);
  ASSERT_TRUE(slot);
  EXPECT_NE(slot->key.find("LiberationSans-Regular.ttf"), std::string::npos);
  EXPECT_EQ(g.font, primary);
  EXPECT_EQ(g.glyph, 0);
  EXPECT_FLOAT_EQ(g.scale, primaryScale);

  // U+263A: missing from Cantarell, present in the fallback.
  g = lookupGlyph(catalogue, primary, slot, 0x263A, size);
  EXPECT_EQ(g.font, slot);
  EXPECT_NE(g.glyph, 0);
  // The slot's glyph comes with the slot font's own scale, 100 / 2048, not the primary's 100 /
  // 1000.
  EXPECT_FLOAT_EQ(g.scale, arialScale);

  // A new strip starts with an empty slot; with Arial unloadable DejaVu Sans is next.
  const Catalogue brokenArial = realCatalogue(true);
  FontPtr slot2;
  g = lookupGlyph(brokenArial, primary, slot2, 0x2318, size);
  ASSERT_TRUE(slot2);
  EXPECT_NE(slot2->key.find("DejaVuSans.ttf"), std::string::npos);
  EXPECT_EQ(g.font, slot2);
  EXPECT_NE(g.glyph, 0);

  // No fallback family at all: glyph 0 of the primary font, the slot stays empty.
  const Catalogue alone = buildFamilies({realFace("opentype/cantarell/Cantarell-Regular.otf", "Cantarell")});
  FontPtr slot3;
  // Code points from 0x110000 up, past the Unicode range, also give glyph 0 of the primary font.
  for (uint32_t c : {0x263Au, 0x110000u, 0xFFFFFFFFu}) {
    g = lookupGlyph(alone, primary, slot3, c, size);
    EXPECT_EQ(g.font, primary);
    EXPECT_EQ(g.glyph, 0);
    EXPECT_FALSE(slot3);
  }
}

TEST_F(Resolve, SpaceAlwaysComesFromThePrimaryFont) {
  // The seed font maps only "A": it has no space glyph.
  Face seed;
  seed.path = std::string(KES_SOURCE_DIR) + "/tests/fixtures/fonts/face_corpus/seed.ttf";
  const FontPtr primary = loadFont(seed);
  ASSERT_TRUE(primary->ok);
  const Catalogue catalogue = realCatalogue();
  FontPtr slot;
  // A space the primary font lacks starts no search: glyph 0 of the primary comes back and the
  // slot stays empty.
  GlyphChoice g = lookupGlyph(catalogue, primary, slot, ' ', 64.f);
  EXPECT_EQ(g.font, primary);
  EXPECT_EQ(g.glyph, 0);
  EXPECT_FALSE(slot);
  // 'B' is missing from the seed font too, but unlike the space it fills the slot with a fallback
  // font.
  g = lookupGlyph(catalogue, primary, slot, 'B', 64.f);
  EXPECT_TRUE(slot);
  EXPECT_NE(g.font, primary);
  g = lookupGlyph(catalogue, primary, slot, ' ', 64.f);
  EXPECT_EQ(g.font, primary) << "even with a fallback font at hand";
}

}  // namespace
