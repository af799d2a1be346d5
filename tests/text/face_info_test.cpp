/*
 * Checks the font header reader by feeding it font files built byte by byte in memory, and also
 * real system fonts. Synthetic files come from the kes::test builders and from the cmap subtable
 * builders defined below. They go through a MemoryRangeReader into listFaces, or straight into
 * readCoverage as a bare cmap table. Each test then compares the Face fields the reader fills in:
 * family and style, weight and italic, faceIndex and path, outlines, and the Coverage set of code
 * points. Real fonts are read by path, and their coverage is checked code point by code point
 * against stb_truetype's glyph lookup.
 */
#include "text/face_info.h"

#include <gtest/gtest.h>

#include "stb_truetype.h"
#include "tests/text/font_bytes.h"

namespace {

using namespace kes::test;
using kes::fonts::CodeRange;
using kes::fonts::Coverage;
using kes::fonts::Face;
using kes::fonts::MemoryRangeReader;
using Ranges = std::vector<CodeRange>;

// Lists the faces of an in-memory file under the fixed path "mem.ttf", which the reader copies
// into each Face::path. The reader is a local here, so it outlives the listFaces call that reads
// through it.
std::vector<Face> facesOf(const Bytes& file) {
  MemoryRangeReader reader(file.data(), file.size());
  std::vector<Face> faces;
  kes::fonts::listFaces(reader, "mem.ttf", faces);
  return faces;
}

// Decoding expectations: units below 0x20 are dropped and a trailing odd byte is ignored. A valid
// pair combines into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
// which is F0 9F 98 80. An unpaired surrogate is written as the three-byte form of its own value
// rather than being dropped.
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

// Each record is given as platform, encoding, language, name ID and raw string bytes. Name ID 1
// supplies the family and ID 2 the style, and "Regular" is used when no style is found. The cases
// fix the rank order: Windows US English first, then Macintosh Roman language 0, then
// Unicode-platform or other-language Windows records tied. Within a rank the earliest non-empty
// string wins, and leading and trailing whitespace is trimmed.
TEST(FaceInfo, NameRanks) {
  // Windows language IDs, named by the test descriptions as US English and German.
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
  // Each case is a font holding only a name table, so exactly one face must come out of it.
  for (const auto& c : cases) {
    const auto faces = facesOf(sfnt({{"name", nameTable(c.names)}}));
    ASSERT_EQ(faces.size(), 1u) << c.what;
    EXPECT_EQ(faces[0].family, c.family) << c.what;
    EXPECT_EQ(faces[0].style, c.style) << c.what;
  }
}

// The expected weight is taken from OS/2 when it lies in 1..1000. With weight 0 it comes from the
// style word ("Bold Condensed" gives 700), and 1001 falls back to 400. Without an OS/2 table, or
// with one of 63 bytes, the weight is 400 and fsSelection is not read, whatever the style says.
// Italic follows fsSelection bit 0 or the words Italic or Oblique in the style, in any case.
TEST(FaceInfo, WeightAndItalic) {
  struct Case {
    std::u16string style;
    bool hasOs2;
    uint16_t weight, fsSelection;
    // Byte length os2Table gives the built table, so a table too short for the reader can be made.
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

// The first block accepts only the 1.0 TrueType, OTTO and true signatures as single faces. The
// second block covers collections: a face with a blank family is dropped, but faceIndex still
// counts it, so the third face keeps index 2. At most 64 faces are allowed; 65 yields nothing at
// all rather than a truncated list.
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
  // A face count of 0xFFFFFFFF gives no faces, even though one face is present.
  EXPECT_EQ(facesOf(collection({face}, 0xFFFFFFFF)).size(), 0u);
  // Hand-built collection header: tag, version 1.0, and a claim of 3 faces. Only one 4-byte offset
  // follows, and it points at byte 16, the end of this 16-byte file.
  Bytes cut = ascii("ttcf");
  put32(cut, 0x00010000);
  put32(cut, 3);
  put32(cut, 16);
  EXPECT_EQ(facesOf(cut).size(), 0u) << "offsets run past the end";
}

// Every case must yield no face. 11 bytes is shorter than the 12-byte sfnt header. 20 bytes cuts
// into the first 16-byte table record. The reader accepts 1..200 directory entries. A 5-byte name
// table cannot hold its 6-byte header, and a family made only of control units decodes to an empty
// string.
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

// Name table layout assumed by the edits below: count at bytes 2-3, stringOffset at 4-5, and
// 12-byte records from byte 6.
TEST(FaceInfo, NameTableBoundsAreChecked) {
  // Records and strings that point past the table's end are skipped, not read.
  Bytes table = winNames(u"Fam", u"Bold");
  Bytes past = table;
  // Sets the record count to 200. The real records are still read, and the slots past the table's
  // end are skipped.
  past[2] = 0, past[3] = 200;  // count far beyond the records present
  auto faces = facesOf(sfnt({{"name", past}}));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].family, "Fam");

  Bytes longString = table;
  // Byte 14 is the high byte of the first record's length. Losing that record loses the family, so
  // the face is rejected instead of falling back.
  longString[6 + 8] = 0x7F;  // first record's length runs past the end
  EXPECT_TRUE(facesOf(sfnt({{"name", longString}})).empty());

  Bytes farString = table;
  // High byte of stringOffset: every string now starts past the table, so no family survives.
  farString[4] = 0xFF;  // stringOffset beyond the table
  EXPECT_TRUE(facesOf(sfnt({{"name", farString}})).empty());

  // The later of two records of one tag counts.
  faces = facesOf(sfnt({{"name", winNames(u"Early", u"")}, {"name", winNames(u"Late", u"")}}));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].family, "Late");
}

// Reads installed fonts by path, so these cases depend on the system's font packages being
// present.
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
    // Searches by faceIndex, not by vector position, because rejected faces leave gaps in the
    // indices.
    for (const auto& f : faces)
      if (f.faceIndex == c.index) face = &f;
    ASSERT_NE(face, nullptr) << c.file << " #" << c.index;
    EXPECT_EQ(face->path, path);
    EXPECT_EQ(face->family, c.family) << c.file;
    EXPECT_EQ(face->style, c.style) << c.file;
    EXPECT_EQ(face->weight, c.weight) << c.file;
    EXPECT_EQ(face->italic, c.italic) << c.file;
  }
  // Regular CJK collection: all 10 faces must pass. A missing file gives an empty list rather than
  // failing.
  std::vector<Face> faces;
  kes::fonts::listFaces(systemFont("opentype/noto/NotoSansCJK-Regular.ttc"), faces);
  EXPECT_EQ(faces.size(), 10u);
  faces.clear();
  kes::fonts::listFaces(systemFont("truetype/dejavu/no-such-file.ttf"), faces);
  EXPECT_TRUE(faces.empty());
}

// A cmap table of the given (platform, encoding, subtable) records.
struct CmapRecord {
  uint16_t platform, encoding;
  Bytes subtable;
};
// Builds a cmap: version 0, the record count, and one 8-byte record (platform, encoding, 32-bit
// offset) per subtable. The subtables follow back to back. Offsets count from the table start, so
// with two records the first subtable sits at 4 + 16 = 20.
Bytes cmapTable(const std::vector<CmapRecord>& records) {
  Bytes t;
  put16(t, 0);
  put16(t, uint32_t(records.size()));
  uint32_t offset = 4 + 8 * uint32_t(records.size());
  Bytes body;
  for (const auto& r : records) {
    put16(t, r.platform);
    put16(t, r.encoding);
    put32(t, offset + uint32_t(body.size()));
    body.insert(body.end(), r.subtable.begin(), r.subtable.end());
  }
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// A format 4 segment: first and last code, idDelta, and idRangeOffset in bytes.
struct Segment {
  uint16_t start, end, delta, rangeOffset;
};
// Format 4; `glyphIds` follows the idRangeOffset array.
Bytes format4(const std::vector<Segment>& segments, const std::vector<uint16_t>& glyphIds = {}) {
  Bytes b;
  const uint32_t segX2 = 2 * uint32_t(segments.size());
  put16(b, 4);
  // Fixed part is 16 bytes: format, length, language, segCountX2, three search fields and the
  // reserved pad. Four arrays of segX2 bytes follow, then the ids. Two segments without ids give
  // 16 + 16 = 32.
  put16(b, 16 + 4 * segX2 + 2 * uint32_t(glyphIds.size()));
  put16(b, 0);
  put16(b, segX2);
  // searchRange, entrySelector and rangeShift are left 0; the expectations below assume the reader
  // does not rely on them.
  put16(b, 0), put16(b, 0), put16(b, 0);
  for (const auto& s : segments) put16(b, s.end);
  // reservedPad between the endCode and startCode arrays.
  put16(b, 0);
  for (const auto& s : segments) put16(b, s.start);
  for (const auto& s : segments) put16(b, s.delta);
  for (const auto& s : segments) put16(b, s.rangeOffset);
  // The ids come right after the idRangeOffset array. A segment at index i of n reaches the first
  // id with rangeOffset 2 * (n - i).
  for (uint16_t g : glyphIds) put16(b, g);
  return b;
}

struct Group {
  uint32_t start, end, glyph;
};
// Builds a format 12 or 13 layout: format, reserved, 32-bit length (16 + 12 per group), language,
// group count, then start, end and glyph for each group. Passing another format number, such as 8,
// gives a subtable the reader does not know.
Bytes format12(const std::vector<Group>& groups, uint16_t format = 12) {
  Bytes b;
  put16(b, format);
  put16(b, 0);
  put32(b, 16 + 12 * uint32_t(groups.size()));
  put32(b, 0);
  put32(b, uint32_t(groups.size()));
  for (const auto& g : groups) put32(b, g.start), put32(b, g.end), put32(b, g.glyph);
  return b;
}

// Format 6: format, length 10 + 2n, language, first code, entry count, then one glyph id per code
// from first upward.
Bytes format6(uint16_t first, const std::vector<uint16_t>& glyphs) {
  Bytes b;
  put16(b, 6);
  put16(b, 10 + 2 * uint32_t(glyphs.size()));
  put16(b, 0);
  put16(b, first);
  put16(b, uint32_t(glyphs.size()));
  for (uint16_t g : glyphs) put16(b, g);
  return b;
}

// Format 0: a 6-byte header and 256 one-byte glyph ids, 262 bytes in all. Each listed byte maps to
// glyph 1 and every other byte to 0.
Bytes format0(const std::vector<uint8_t>& mapped) {
  Bytes b;
  put16(b, 0);
  put16(b, 262);
  put16(b, 0);
  Bytes glyphs(256, 0);
  for (uint8_t c : mapped) glyphs[c] = 1;
  b.insert(b.end(), glyphs.begin(), glyphs.end());
  return b;
}

// Worked numbers for the cut case, segCount 3: the second segment's slot is index 1, and 4 bytes
// on reach ids[0]. Its earlier part overlaps the first segment and is dropped, leaving 0x45..0x48.
// The ids are still indexed from 0x40, so 0x45 and 0x48 read 0 and only 0x46..0x47 are added.
// Likewise 0x10..0x60 after 0x40..0x50 adds only 0x51..0x60, merging into 0x40..0x60.
TEST(FaceInfo, CoverageOfEachCmapFormat) {
  // Segment 'A'..'E' through glyph ids, two of them 0 and one that the delta (-7) takes
  // to 0; the closing 0xFFFF segment maps to glyph 0 by its delta. The id offset counts
  // from the segment's own idRangeOffset slot.
  const Bytes viaIds = format4({{0x41, 0x45, 0xFFF9, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {7, 0, 8, 0, 9});
  // The second segment (0x40..0x48 through ids) reaches back into the first: its ids
  // still count from its own start.
  const Bytes cutIds = format4({{0x41, 0x44, 1, 0}, {0x40, 0x48, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}},
                               {1, 1, 1, 1, 1, 0, 1, 1, 0});
  // Glyph is (code + delta) mod 65536: 0x35 + (0x10000 - 0x35) wraps to 0, so only 0x35 is missing
  // from 0x30..0x39.
  const Bytes deltaWraps = format4({{0x30, 0x39, uint16_t(0x10000 - 0x35), 0}, {0xFFFF, 0xFFFF, 1, 0}});
  // Expected coverage is checked as the merged, sorted range list. It shows that (3,10) wins over
  // (3,1), that Unicode-platform tables come before (3,1), and that an unknown format falls
  // through to the next table.
  struct Case {
    const char* what;
    Bytes cmap;
    Ranges ranges;
  } cases[] = {
      {"format 4 by delta", cmapTable({{3, 1, format4({{0x20, 0x7E, 3, 0}, {0xFFFF, 0xFFFF, 1, 0}})}}),
       {{0x20, 0x7E}}},
      {"format 4 through glyph ids", cmapTable({{3, 1, viaIds}}), {{'C', 'C'}, {'E', 'E'}}},
      {"format 4: ids of a cut segment", cmapTable({{3, 1, cutIds}}), {{0x41, 0x44}, {0x46, 0x47}}},
      {"format 4: a delta that lands on glyph 0", cmapTable({{3, 1, deltaWraps}}),
       {{0x30, 0x34}, {0x36, 0x39}}},
      {"format 4: a segment reaching back is cut",
       cmapTable({{3, 1, format4({{0x40, 0x50, 1, 0}, {0x10, 0x60, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}})}}),
       {{0x40, 0x60}}},
      {"format 12, a group starting at glyph 0",
       cmapTable({{3, 10, format12({{0x1F600, 0x1F64F, 0}, {0x20, 0x7E, 1}, {0x10FFF0, 0xFFFFFFFF, 5}})}}),
       {{0x20, 0x7E}, {0x1F601, 0x1F64F}, {0x10FFF0, 0x10FFFF}}},
      {"format 13: many to one, glyph 0 maps nothing",
       cmapTable({{3, 10, format12({{0x100, 0x1FF, 3}, {0x300, 0x3FF, 0}}, 13)}}), {{0x100, 0x1FF}}},
      {"format 6", cmapTable({{0, 3, format6(0x61, {1, 0, 2, 3})}}), {{'a', 'a'}, {'c', 'd'}}},
      {"format 0", cmapTable({{0, 3, format0({'x', 'y', 'A'})}}), {{'A', 'A'}, {'x', 'y'}}},
      {"full-range Windows table wins over the BMP one",
       cmapTable({{3, 1, format4({{0x20, 0x20, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}})},
                  {3, 10, format12({{0x21, 0x21, 1}})}}),
       {{0x21, 0x21}}},
      {"Unicode platform before Windows BMP",
       cmapTable({{0, 3, format6(0x41, {1})}, {3, 1, format6(0x42, {1})}}), {{'A', 'A'}}},
      {"an unknown format is passed over",
       cmapTable({{3, 10, format12({}, 8)}, {3, 1, format6(0x42, {1})}}), {{'B', 'B'}}},
      {"symbol and Macintosh tables are not Unicode",
       cmapTable({{1, 0, format0({'A'})}, {3, 0, format6(0xF041, {1})}}), {}},
      {"subtable outside the table", [] {
         Bytes t = cmapTable({{3, 1, format6(0x41, {1})}});
         // Byte 8 is the high byte of the first record's 32-bit offset, so the subtable now lies
         // far outside the table.
         t[8] = 0x7F;
         return t;
       }(), {}},
      {"format 12 claiming more groups than it holds", [] {
         Bytes t = cmapTable({{3, 10, format12({{0x41, 0x42, 1}})}});
         // The subtable starts at 12, and its numGroups sits 12 bytes in. Raising its high byte
         // claims millions of groups, yet the one group actually present is still read.
         t[12 + 12] = 0xFF;  // numGroups high byte
         return t;
       }(), {{0x41, 0x42}}},
      {"cut-off format 4", [] {
         Bytes t = cmapTable({{3, 1, format4({{0x41, 0x42, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}})}});
         // Dropping 4 bytes cuts the last idRangeOffset entries. The whole subtable is then
         // rejected, not read in part.
         t.resize(t.size() - 4);
         return t;
       }(), {}},
      {"empty", Bytes{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kes::fonts::readCoverage(c.cmap).ranges(), c.ranges) << c.what;
}

// fromRanges sorts its input and merges overlapping or adjacent ranges (20 and 21 join). It drops
// inverted ranges, clips ends at U+10FFFF and drops ranges starting beyond it, so count is 21 + 21
// + 2.
TEST(FaceInfo, CoverageMergesAndAnswers) {
  const Coverage c = Coverage::fromRanges({{50, 60}, {10, 20}, {21, 30}, {55, 70}, {5, 4}, {0x10FFFE, 0x200000}, {0x110000, 0x110001}});
  EXPECT_EQ(c.ranges(), (Ranges{{10, 30}, {50, 70}, {0x10FFFE, 0x10FFFF}}));
  EXPECT_EQ(c.count(), 21u + 21u + 2u);
  struct Probe {
    uint32_t c;
    bool has;
  } probes[] = {{9, false}, {10, true}, {30, true}, {31, false}, {49, false}, {50, true},
                {70, true}, {71, false}, {0x10FFFF, true}, {0x110000, false}, {0, false}};
  for (const auto& p : probes) EXPECT_EQ(c.has(p.c), p.has) << p.c;
  EXPECT_FALSE(Coverage{}.has(0));
}

// Collections whose faces all point at one format-12 cmap with a group for every step-th
// code point: the map is read once and held once, its size is bounded whatever the
// number of groups, and it answers exactly.
TEST(FaceInfo, SharedCmapCoverageIsBoundedAndExact) {
  // Index entries and pages for every block of Unicode, and the map's own fields.
  constexpr size_t kWorstBytes = Coverage::kBlocks * (2 + 32) + 256;
  // Step 0x1001 sets 0x10FFFF / 0x1001 + 1 = 272 = 0x110 code points, each needing one 32-byte
  // page. Step 2 gives 0x110000 / 2 = 557,056 single-point ranges, and step 1 fills every block so
  // no page is needed.
  struct Case {
    uint32_t faces, step;
    size_t atMostBytes;
  } cases[] = {
      {64, 2, kWorstBytes},  // 557,056 ranges
      {2, 3, kWorstBytes},
      {2, 1, Coverage::kBlocks * 2 + 256},  // all full blocks: no pages
      {2, 0x1001, Coverage::kBlocks * 2 + 0x110 * 32 + 256},
  };
  for (const auto& c : cases) {
    const auto faces = facesOf(sharedCmapCollection(c.faces, c.step));
    ASSERT_EQ(faces.size(), c.faces) << c.step;
    const Coverage& coverage = faces[0].coverage;
    // Every face of the collection must reuse the first face's map instead of holding its own
    // copy.
    for (const auto& f : faces) EXPECT_TRUE(f.coverage.sharesMapWith(coverage)) << c.step;
    RecordProperty("bytesStep" + std::to_string(c.step), std::to_string(coverage.bytes()));
    EXPECT_LE(coverage.bytes(), c.atMostBytes) << c.step;
    EXPECT_EQ(coverage.count(), 0x10FFFFu / c.step + 1) << c.step;
    size_t wrong = 0;
    // Runs to 0x110000 so that the first value past Unicode is probed too. Only the first mismatch
    // is reported, while all of them are counted.
    for (uint32_t cp = 0; cp <= 0x110000; ++cp)
      if (coverage.has(cp) != (cp <= 0x10FFFF && cp % c.step == 0) && wrong++ == 0)
        ADD_FAILURE() << "step " << c.step << ": first wrong at U+" << std::hex << cp;
    EXPECT_EQ(wrong, 0u) << c.step;
  }
}

// Outlines need glyf together with loca, or CFF or CFF2 on their own. Bitmap tables alone give
// none.
TEST(FaceInfo, OutlinesFromTheTableDirectory) {
  const Bytes names = winNames(u"F", u"Regular");
  const Bytes some(16, 1);
  struct Case {
    const char* what;
    std::vector<std::string> tags;
    bool outlines;
  } cases[] = {
      {"glyf and loca", {"glyf", "loca"}, true},
      {"glyf without loca", {"glyf"}, false},
      {"CFF", {"CFF "}, true},
      {"CFF2", {"CFF2"}, true},
      {"colour bitmaps only", {"CBDT", "CBLC"}, false},
      {"sbix only", {"sbix"}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<Table> tables{{"name", names}};
    for (const auto& tag : c.tags) tables.push_back({tag, some});
    const auto faces = facesOf(sfnt(tables));
    ASSERT_EQ(faces.size(), 1u) << c.what;
    EXPECT_EQ(faces[0].outlines, c.outlines) << c.what;
  }
  // An empty glyf table holds no outline.
  const auto empty = facesOf(sfnt({{"name", names}, {"glyf", {}}, {"loca", some}}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_FALSE(empty[0].outlines);
}

// The coverage the reader stores against stb_truetype's own glyph lookup of the whole
// font, over the first four planes.
TEST(FaceInfo, RealFontCoverageAgreesWithTheGlyphLookup) {
  struct Case {
    const char* file;
    int32_t index;
    size_t atLeast;  // code points
  } cases[] = {
      {"truetype/dejavu/DejaVuSans.ttf", 0, 5000},
      {"opentype/cantarell/Cantarell-Regular.otf", 0, 300},
      {"truetype/wqy/wqy-microhei.ttc", 1, 20000},
      {"opentype/noto/NotoSansCJK-Regular.ttc", 2, 40000},
      {"truetype/noto/NotoSansSymbols2-Regular.ttf", 0, 1000},
      {"truetype/lohit-devanagari/Lohit-Devanagari.ttf", 0, 100},
  };
  for (const auto& c : cases) {
    std::vector<Face> faces;
    kes::fonts::listFaces(systemFont(c.file), faces);
    const Face* face = nullptr;
    for (const auto& f : faces)
      if (f.faceIndex == c.index) face = &f;
    ASSERT_NE(face, nullptr) << c.file;
    EXPECT_TRUE(face->outlines) << c.file;
    EXPECT_GE(face->coverage.count(), c.atLeast) << c.file;
    EXPECT_LT(face->coverage.bytes(), 16u * 1024u) << c.file << ": a few KiB";

    const Bytes bytes = readFont(c.file);
    stbtt_fontinfo info;
    // stbtt_GetFontOffsetForIndex finds the face's offset inside a collection, so both readers
    // look at the same face.
    ASSERT_TRUE(stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), c.index)));
    size_t mismatches = 0;
    uint32_t first = 0;
    // Compares the stored coverage with stb_truetype's own lookup for every code point below
    // 0x40000, counting mismatches and keeping the first.
    for (uint32_t cp = 0; cp < 0x40000; ++cp) {
      if (face->coverage.has(cp) != (stbtt_FindGlyphIndex(&info, int(cp)) != 0) && mismatches++ == 0)
        first = cp;
    }
    EXPECT_EQ(mismatches, 0u) << c.file << ", first at U+" << std::hex << first;
  }

  // A colour-bitmap font is still listed, with outlines false, and its coverage is still read from
  // its cmap.
  std::vector<Face> emoji;
  kes::fonts::listFaces(systemFont("truetype/noto/NotoColorEmoji.ttf"), emoji);
  ASSERT_EQ(emoji.size(), 1u);
  EXPECT_FALSE(emoji[0].outlines) << "colour bitmaps only";
  EXPECT_TRUE(emoji[0].coverage.has(0x1F600));
}

}  // namespace
