#include "text/face_info.h"

#include <gtest/gtest.h>

#include "tests/text/font_bytes.h"

namespace {

using namespace kes::test;
using kes::fonts::Face;
using kes::fonts::MemoryRangeReader;

std::vector<Face> facesOf(const Bytes& file) {
  MemoryRangeReader reader(file.data(), file.size());
  std::vector<Face> faces;
  kes::fonts::listFaces(reader, "mem.ttf", faces);
  return faces;
}

TEST(FaceInfo, Utf16beDecoding) {
  struct Case {
    Bytes in;
    std::string out;
  } cases[] = {
      {utf16be(u"Arial"), "Arial"},
      {{0x00, 0x41, 0x00}, "A"},                                  // trailing odd byte ignored
      {{0x00, 0x09, 0x00, 0x41, 0x00, 0x1F}, "A"},                // control units dropped
      {{0x00, 0xE9}, "\xC3\xA9"},                                 // é
      {{0x20, 0xAC}, "\xE2\x82\xAC"},                             // €
      {{0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},             // surrogate pair
      {{0xD8, 0x3D, 0x00, 0x41}, "\xED\xA0\xBD" "A"},             // unpaired high
      {{0xDE, 0x00}, "\xED\xB8\x80"},                             // lone low
      {{0xD8, 0x3D}, "\xED\xA0\xBD"},                             // high at the end
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kes::fonts::utf16beToUtf8(c.in.data(), c.in.size()), c.out);
}

TEST(FaceInfo, NameRanks) {
  const uint16_t kEnUs = 0x409, kGerman = 0x407;
  struct Case {
    const char* what;
    std::vector<NameRecord> names;
    std::string family, style;
  } cases[] = {
      {"Windows en-US beats Macintosh",
       {{1, 0, 0, 1, ascii("Bar")}, {3, 1, kEnUs, 1, utf16be(u"Foo")}},
       "Foo", "Regular"},
      {"Macintosh beats Windows German",
       {{3, 1, kGerman, 1, utf16be(u"Fuss")}, {1, 0, 0, 1, ascii("Bar")}},
       "Bar", "Regular"},
      {"Windows German used alone", {{3, 1, kGerman, 1, utf16be(u"Fuss")}}, "Fuss", "Regular"},
      {"Unicode platform and other Windows language share rank 2; first wins",
       {{0, 3, 0, 1, utf16be(u"Uni")}, {3, 1, kGerman, 1, utf16be(u"Win")}},
       "Uni", "Regular"},
      {"first of one rank wins",
       {{3, 1, kEnUs, 1, utf16be(u"One")}, {3, 1, kEnUs, 1, utf16be(u"Two")}},
       "One", "Regular"},
      {"empty string does not claim the rank",
       {{3, 1, kEnUs, 1, {}}, {3, 1, kEnUs, 1, utf16be(u"Two")}},
       "Two", "Regular"},
      {"Windows symbol and UCS-4 encodings",
       {{3, 10, kEnUs, 1, utf16be(u"Ten")}, {3, 0, kGerman, 2, utf16be(u"Sym")}},
       "Ten", "Sym"},
      {"other Windows encoding ignored",
       {{3, 3, kEnUs, 1, utf16be(u"Big5")}, {0, 0, 0, 1, utf16be(u"Uni")}},
       "Uni", "Regular"},
      {"Macintosh non-Roman ignored, Roman keeps printable ASCII only",
       {{1, 1, 0, 1, ascii("Jp")}, {1, 0, 5, 1, ascii("Lang")}, {1, 0, 0, 1, ascii("A\x01" "b\x8E" "c")}},
       "Abc", "Regular"},
      {"unknown platform ignored",
       {{2, 1, 0, 1, ascii("Iso")}, {3, 1, kEnUs, 1, utf16be(u"Win")}},
       "Win", "Regular"},
      {"trimmed; style from its own ranks",
       {{3, 1, kEnUs, 1, utf16be(u"  Foo \t")}, {1, 0, 0, 2, ascii(" Bold ")}, {3, 1, kGerman, 2, utf16be(u"Fett")}},
       "Foo", "Bold"},
      {"other name IDs ignored",
       {{3, 1, kEnUs, 4, utf16be(u"Full")}, {3, 1, kEnUs, 16, utf16be(u"Typo")}, {3, 1, kEnUs, 1, utf16be(u"Fam")}},
       "Fam", "Regular"},
  };
  for (const auto& c : cases) {
    const auto faces = facesOf(sfnt({{"name", nameTable(c.names)}}));
    ASSERT_EQ(faces.size(), 1u) << c.what;
    EXPECT_EQ(faces[0].family, c.family) << c.what;
    EXPECT_EQ(faces[0].style, c.style) << c.what;
  }
}

TEST(FaceInfo, WeightAndItalic) {
  struct Case {
    std::u16string style;
    bool hasOs2;
    uint16_t weight, fsSelection;
    size_t os2Length;
    int32_t expectWeight;
    bool expectItalic;
  } cases[] = {
      {u"Regular", true, 400, 0, 96, 400, false},
      {u"Black", true, 900, 0, 96, 900, false},
      {u"Whatever", true, 300, 1, 96, 300, true},           // fsSelection bit 0
      {u"Oblique", true, 400, 0, 96, 400, true},            // style says it
      {u"Semibold ITALIC", true, 600, 0, 96, 600, true},
      {u"Bold Condensed", true, 0, 0, 96, 700, false},      // unusable weight
      {u"Regular", true, 1001, 0, 96, 400, false},
      {u"Bold", true, 1000, 0, 96, 1000, false},
      {u"Thin", true, 100, 0, 96, 100, false},
      {u"Bold", false, 0, 0, 0, 400, false},               // no OS/2: 400 whatever the style
      {u"Bold", true, 900, 1, 63, 400, false},              // table too short to use
  };
  for (const auto& c : cases) {
    std::vector<Table> tables{{"name", winNames(u"Fam", c.style)}};
    if (c.hasOs2) tables.push_back({"OS/2", os2Table(c.weight, c.fsSelection, c.os2Length)});
    const auto faces = facesOf(sfnt(tables));
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].weight, c.expectWeight) << std::string(c.style.begin(), c.style.end());
    EXPECT_EQ(faces[0].italic, c.expectItalic) << std::string(c.style.begin(), c.style.end());
  }
}

TEST(FaceInfo, SignaturesAndCollections) {
  const std::vector<Table> face{{"name", winNames(u"Fam", u"Bold")}};
  EXPECT_EQ(facesOf(sfnt(face, 0x00010000)).size(), 1u);
  EXPECT_EQ(facesOf(sfnt(face, 0x4F54544F)).size(), 1u);  // OTTO
  EXPECT_EQ(facesOf(sfnt(face, 0x74727565)).size(), 1u);  // true
  EXPECT_EQ(facesOf(sfnt(face, 0x00020000)).size(), 0u);
  EXPECT_EQ(facesOf(sfnt(face, 0x74797031)).size(), 0u);  // typ1

  const std::vector<Table> other{{"name", winNames(u"Other", u"")}};
  const std::vector<Table> nameless{{"name", winNames(u" ", u"Bold")}};
  const auto faces = facesOf(collection({face, nameless, other}));
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].family, "Fam");
  EXPECT_EQ(faces[0].faceIndex, 0);
  EXPECT_EQ(faces[1].family, "Other");
  EXPECT_EQ(faces[1].faceIndex, 2) << "indices count rejected faces too";
  EXPECT_EQ(faces[1].path, "mem.ttf");

  EXPECT_EQ(facesOf(collection(std::vector<std::vector<Table>>(64, face))).size(), 64u);
  EXPECT_EQ(facesOf(collection(std::vector<std::vector<Table>>(65, face))).size(), 0u);
  EXPECT_EQ(facesOf(collection({}, 0)).size(), 0u);
  EXPECT_EQ(facesOf(collection({face}, 0xFFFFFFFF)).size(), 0u);
  Bytes cut = ascii("ttcf");
  put32(cut, 0x00010000);
  put32(cut, 3);
  put32(cut, 16);
  EXPECT_EQ(facesOf(cut).size(), 0u) << "offsets run past the end";
}

TEST(FaceInfo, MalformedFacesGiveNothing) {
  const Bytes good = sfnt({{"name", winNames(u"Fam", u"")}});
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"11 bytes", Bytes(good.begin(), good.begin() + 11)},
      {"table directory cut", Bytes(good.begin(), good.begin() + 20)},
      {"name table cut", Bytes(good.begin(), good.end() - 2)},
      {"0 tables", sfnt({})},
      {"201 tables", sfnt(std::vector<Table>(201, Table{"name", winNames(u"Fam", u"")}))},
      {"no name table", sfnt({{"OS/2", os2Table(400, 0)}})},
      {"name table of 5 bytes", sfnt({{"name", Bytes(5, 0)}})},
      {"empty family", sfnt({{"name", winNames(u"", u"Bold")}})},
      {"blank family", sfnt({{"name", winNames(u" \t ", u"Bold")}})},
      {"family of control units", sfnt({{"name", winNames(u"\x01\x02", u"Bold")}})},
      {"only a style", sfnt({{"name", nameTable({{3, 1, 0x409, 2, utf16be(u"Bold")}})}})},
  };
  for (const auto& c : cases) EXPECT_TRUE(facesOf(c.file).empty()) << c.what;

  // 200 tables is still accepted.
  EXPECT_EQ(facesOf(sfnt(std::vector<Table>(200, Table{"name", winNames(u"Fam", u"")}))).size(), 1u);
}

TEST(FaceInfo, NameTableBoundsAreChecked) {
  // Records and strings that point past the table's end are skipped, not read.
  Bytes table = winNames(u"Fam", u"Bold");
  Bytes past = table;
  past[2] = 0, past[3] = 200;  // count far beyond the records present
  auto faces = facesOf(sfnt({{"name", past}}));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].family, "Fam");

  Bytes longString = table;
  longString[6 + 8] = 0x7F;  // first record's length runs past the end
  EXPECT_TRUE(facesOf(sfnt({{"name", longString}})).empty());

  Bytes farString = table;
  farString[4] = 0xFF;  // stringOffset beyond the table
  EXPECT_TRUE(facesOf(sfnt({{"name", farString}})).empty());

  // The later of two records of one tag counts.
  faces = facesOf(sfnt({{"name", winNames(u"Early", u"")}, {"name", winNames(u"Late", u"")}}));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].family, "Late");
}

TEST(FaceInfo, RealFonts) {
  // Expected values come from the fonts' own name and OS/2 tables, read with fontTools.
  struct Case {
    const char* file;
    int32_t index;
    const char* family;
    const char* style;
    int32_t weight;
    bool italic;
  } cases[] = {
      {"truetype/dejavu/DejaVuSans.ttf", 0, "DejaVu Sans", "Book", 400, false},
      {"truetype/dejavu/DejaVuSans-BoldOblique.ttf", 0, "DejaVu Sans", "Bold Oblique", 700, true},
      {"truetype/dejavu/DejaVuSans-ExtraLight.ttf", 0, "DejaVu Sans Light", "ExtraLight", 200, false},
      {"truetype/liberation2/LiberationSans-Italic.ttf", 0, "Liberation Sans", "Italic", 400, true},
      {"opentype/cantarell/Cantarell-Thin.otf", 0, "Cantarell Thin", "Regular", 100, false},
      {"opentype/cantarell/Cantarell-Bold.otf", 0, "Cantarell", "Bold", 700, false},
      {"truetype/wqy/wqy-microhei.ttc", 0, "WenQuanYi Micro Hei", "Regular", 400, false},
      {"truetype/wqy/wqy-microhei.ttc", 1, "WenQuanYi Micro Hei Mono", "Regular", 400, false},
      {"opentype/noto/NotoSansCJK-Bold.ttc", 2, "Noto Sans CJK SC", "Bold", 700, false},
      {"opentype/noto/NotoSansCJK-Bold.ttc", 9, "Noto Sans Mono CJK HK", "Bold", 700, false},
  };
  for (const auto& c : cases) {
    const std::string path = systemFont(c.file);
    std::vector<Face> faces;
    kes::fonts::listFaces(path, faces);
    const Face* face = nullptr;
    for (const auto& f : faces)
      if (f.faceIndex == c.index) face = &f;
    ASSERT_NE(face, nullptr) << c.file << " #" << c.index;
    EXPECT_EQ(face->path, path);
    EXPECT_EQ(face->family, c.family) << c.file;
    EXPECT_EQ(face->style, c.style) << c.file;
    EXPECT_EQ(face->weight, c.weight) << c.file;
    EXPECT_EQ(face->italic, c.italic) << c.file;
  }
  std::vector<Face> faces;
  kes::fonts::listFaces(systemFont("opentype/noto/NotoSansCJK-Regular.ttc"), faces);
  EXPECT_EQ(faces.size(), 10u);
  faces.clear();
  kes::fonts::listFaces(systemFont("truetype/dejavu/no-such-file.ttf"), faces);
  EXPECT_TRUE(faces.empty());
}

}  // namespace
