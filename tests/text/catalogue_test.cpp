/*
 * These tests cover the font catalogue: the walk that collects font files, the merging of faces
 * into sorted families, and the cache file that lets a later scan skip fonts whose time and size
 * have not changed. Cache lines have ten tab-separated fields ending in an outline flag and a
 * coverage field; a final "end" line carries the line count and an FNV-1a hash of the lines, and
 * files that fail it are read as empty. The Scan fixture copies real fonts into two temporary
 * folders. spoil() then lets a test tell whether a face came from the cache or from parsing the
 * file again.
 */
#include "text/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/text/font_bytes.h"
#include "text/font_cache_file.h"

namespace {

namespace fs = std::filesystem;
using namespace kes::fonts;
using kes::test::TempDir;
using kes::test::systemFont;

// Creates any missing parent folders first, so a test can name a file several folders deep; an
// empty content gives a zero-byte file.
void touch(const std::string& path, const std::string& content = "") {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << content;
}

// Reads in binary mode so "\r" and "\0" come back byte for byte; a missing file gives an empty
// string.
std::string slurp(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on "\n" and drops it, so a last line without a line feed still counts and a "\r" stays at
// the end of its line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Family names in catalogue order, for comparing a whole catalogue in one expectation.
std::vector<std::string> names(const Catalogue& catalogue) {
  std::vector<std::string> out;
  for (const auto& f : catalogue) out.push_back(f.name);
  return out;
}

// Same content and stamp, but no longer a font: a scan that parses it again loses it.
void spoil(const std::string& path) {
  // The size is taken before truncating, so the zero bytes written below match the old length
  // exactly.
  const fs::path p = fs::u8path(path);
  const auto stamp = fs::last_write_time(p);
  const auto size = fs::file_size(p);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << std::string(size, '\0');
  }
  // Restoring the stamp last matters: writing the zeros moved it, and a changed stamp would make
  // the scan parse the file and simply drop it.
  fs::last_write_time(p, stamp);
}

// Shows that extensions match in any case, hidden files and dot folders are skipped, a folder
// named like a font is walked into, and "deep4" (four folders below the root) is found while
// "deep5" is not.
TEST(Catalogue, WalkFindsFontFilesFourLevelsDown) {
  TempDir tmp;
  const std::string root = tmp.file("fonts");
  for (const char* name : {"a.ttf", "b.OTF", "c.Ttc", "d.otc", "x.TTF", "e.ttf.bak", "f.txt", "ttf",
                           ".hidden.ttf", "sub/g.ttf", "a/b/c/d/deep4.ttf", "a/b/c/d/e/deep5.ttf",
                           "h.ttf/i.otf", ".dot/j.ttf"})
    touch(root + "/" + name, "12345");

  std::vector<FontFile> files;
  std::unordered_set<std::string> seen;
  // The seen set carries over between calls; it is what stops the second walk below from adding
  // the same files again.
  collectFontFiles(root, 0, files, seen);
  std::vector<std::string> found;
  for (const auto& f : files) {
    found.push_back(fs::u8path(f.path).lexically_relative(fs::u8path(root)).generic_u8string());
    EXPECT_EQ(f.size, 5u);
    // Modification times are compared as whole numbers; a file written just now is well after
    // 1500000000.
    EXPECT_GT(f.modified, 1500000000);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.ttf", "a/b/c/d/deep4.ttf", "b.OTF", "c.Ttc",
                                             "d.otc", "h.ttf/i.otf", "sub/g.ttf", "x.TTF"}));

  // A second walk over the same folder adds nothing; missing folders add nothing.
  collectFontFiles(root, 0, files, seen);
  // A folder that does not exist adds nothing and does not fail.
  collectFontFiles(tmp.file("missing"), 0, files, seen);
  EXPECT_EQ(files.size(), 8u);
}

// A bare face with only path, family and style set; the default path "p" is enough where paths
// don't matter.
Face face(const std::string& family, const std::string& style, const std::string& path = "p") {
  Face f;
  f.path = path;
  f.family = family;
  f.style = style;
  return f;
}

// Families merge case-insensitively and take the spelling of the first face seen ("ARIAL"). Names
// starting with '.' and the exact "LastResort" spellings are dropped. The order ignores case, puts
// '_' before letters, and puts a name whose first byte is 0x80 or above last.
TEST(Catalogue, FamiliesMergeFilterAndSort) {
  const std::vector<Face> faces{
      face("Zapf", "Regular"),
      face("yu Gothic", "Regular"),
      face("\xC3\x89lan", "Regular"),  // starts with a byte of 0x80 or above
      face("Arial Black", "Regular"),
      face("ARIAL", "Bold", "first-bold"),
      face("Arial", "Regular"),
      face("arial", "BOLD", "second-bold"),
      face(".SF NS", "Regular"),
      face("LastResort", "Regular"),
      face("Apple LastResort Font", "Regular"),
      face("lastresort", "Regular"),  // the filter is case-sensitive
      face("_under", "Regular"),
      face("9 Nine", "Regular"),
  };
  const Catalogue catalogue = buildFamilies(faces);
  EXPECT_EQ(names(catalogue), (std::vector<std::string>{"9 Nine", "_under", "ARIAL", "Arial Black",
                                                        "lastresort", "yu Gothic", "Zapf", "\xC3\x89lan"}));
  // "ARIAL" is third in the expected order, after "9 Nine" and "_under".
  const Family& arial = catalogue[2];
  ASSERT_EQ(arial.faces.size(), 2u);
  EXPECT_EQ(arial.faces[0].style, "Bold");
  EXPECT_EQ(arial.faces[0].path, "first-bold");
  EXPECT_EQ(arial.faces[1].style, "Regular");
  // Styles match case-insensitively too: "arial"/"BOLD" repeats "ARIAL"/"Bold", so only the first
  // one seen ("first-bold") is kept, leaving two faces.
  EXPECT_EQ(arial.faces[1].family, "Arial") << "a face keeps its own spelling";
  EXPECT_TRUE(buildFamilies({}).empty());
}

// Field order: path, modified, size, face index, weight, italic, family, style, outline flag,
// coverage.
TEST(Catalogue, CacheFileParsing) {
  const std::string named = "C:\\F\\a.ttf\t1700000000\t1234\t2\t700\t1\tFam ily\tBold Italic";
  // Adds outline flag 0 and a coverage field of 0x34 = 52 code points, which the check below
  // expects as A–Z and a–z.
  const std::string good = named + "\t0\t34;0:0000000000000000efffff70efffff7000000000000000000000000000000000";
  struct Case {
    const char* what;
    std::string content;
    size_t count;
  } cases[] = {
      {"one line", good + "\n", 1},
      {"no final line feed", good, 1},
      {"eight fields (the older layout)", named + "\n", 0},
      {"nine fields", named + "\t1\n", 0},
      {"eleven fields", good + "\textra\n", 0},
      {"blank lines and garbage", "\n\n\t\t\n" + good + "\nnot a line\n", 1},
      {"empty", "", 0},
      {"carriage return ends up in the coverage field", good + "\r\n", 1},
  };
  // Only ten fields make a face; blank and malformed lines are skipped one by one and do not stop
  // the lines after them.
  for (const auto& c : cases) EXPECT_EQ(parseCacheLines(c.content).size(), c.count) << c.what;

  // A "\r" before the line feed stays in the coverage field, so the second copy still counts as a
  // face but is flagged as damaged.
  const auto faces = parseCacheLines(good + "\n" + good + "\r\n");
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].face.path, "C:\\F\\a.ttf");
  EXPECT_EQ(faces[0].modified, 1700000000);
  EXPECT_EQ(faces[0].size, 1234);
  EXPECT_EQ(faces[0].face.faceIndex, 2);
  EXPECT_EQ(faces[0].face.weight, 700);
  EXPECT_TRUE(faces[0].face.italic);
  EXPECT_EQ(faces[0].face.family, "Fam ily");
  EXPECT_EQ(faces[0].face.style, "Bold Italic");
  EXPECT_FALSE(faces[0].face.outlines);
  EXPECT_TRUE(faces[0].wellFormed);
  EXPECT_EQ(faces[0].face.coverage.ranges(), (std::vector<CodeRange>{{'A', 'Z'}, {'a', 'z'}}));
  EXPECT_FALSE(faces[1].wellFormed) << "a damaged coverage field";

  struct Number {
    std::string field;
    int64_t asInt64;
    int32_t asInt;
  } numbers[] = {
      {"123", 123, 123},           {"-5", -5, -5},
      {"  42x", 42, 42},           {"x42", 0, 0},
      {"", 0, 0},                  {"+7", 7, 7},
      {"99999999999", 99999999999, 2147483647},
      {"-99999999999999999999", INT64_MIN, INT32_MIN},
      {"99999999999999999999", INT64_MAX, INT32_MAX},
  };
  // The same text fills the time, size, index and weight fields. Leading spaces and a '+' are
  // accepted, parsing stops at the first non-digit, and out-of-range values saturate: 99999999999
  // fits in 64 bits but clamps to 2147483647 as a 32-bit index or weight.
  for (const auto& n : numbers) {
    const auto parsed = parseCacheLines("p\t" + n.field + "\t" + n.field + "\t" + n.field + "\t" +
                                        n.field + "\t1 \tF\tS\t1\t0;");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].modified, n.asInt64) << n.field;
    EXPECT_EQ(parsed[0].size, n.asInt64) << n.field;
    EXPECT_EQ(parsed[0].face.faceIndex, n.asInt) << n.field;
    EXPECT_EQ(parsed[0].face.weight, n.asInt) << n.field;
    // The italic field here is "1 " with a trailing space, so it is not italic.
    EXPECT_FALSE(parsed[0].face.italic) << "only exactly 1 is italic";
    EXPECT_TRUE(parsed[0].face.outlines);
    EXPECT_TRUE(parsed[0].wellFormed);
  }
}

// As these cases show, the field is a hex count of code points, then ';', then blocks of 256 code
// points. Each block is "*" (all 256) or ":" with 64 hex digits of bits. Each block number after
// the first is a gap from the block before: in "200;0*,1*" the "1" skips block 1 and lands on
// block 2, giving 0x200–0x2FF.
TEST(Catalogue, CoverageField) {
  const std::string zeros(64, '0');
  const std::string az = "0000000000000000efffff70efffff70" + std::string(32, '0');
  // Combined with block 4 below, this bit gives 0x400; with the gap of 0 that follows, "last"
  // lands on 0x5FF in block 5.
  const std::string first = "1" + std::string(63, '0');  // the block's first code point
  const std::string last = std::string(63, '0') + "8";   // and its last
  // 0x110000 code points: block 0 full, then 0x10FF more full blocks each one step on, reaching
  // 0x10FFFF.
  std::string everything = "110000;0*";
  for (int b = 1; b < 0x1100; ++b) everything += ",0*";
  struct Case {
    std::string field;
    bool ok;
    std::vector<CodeRange> ranges;
  } cases[] = {
      {"0;", true, {}},
      {"1;0:" + first, true, {{0, 0}}},
      {"34;0:" + az, true, {{'A', 'Z'}, {'a', 'z'}}},
      {"100;0*", true, {{0, 0xFF}}},
      {"200;0*,1*", true, {{0, 0xFF}, {0x200, 0x2FF}}},
      {"101;0*,0:" + first, true, {{0, 0x100}}},
      {"2;4:" + first + ",0:" + last, true, {{0x400, 0x400}, {0x5FF, 0x5FF}}},
      {"1;10ff:" + last, true, {{0x10FFFF, 0x10FFFF}}},
      {everything, true, {{0, 0x10FFFF}}},
      // Cut anywhere: in the count, before or in a block, or after a whole block.
      {"", false, {}},
      {"34", false, {}},
      {"34;", false, {}},
      {"34;0", false, {}},
      {"34;0:" + az.substr(0, 63), false, {}},
      {"200;0*", false, {}},
      {"200;0*,", false, {}},
      {"200;0*,1", false, {}},
      {"101;0*,0:", false, {}},
      {everything.substr(0, everything.size() - 3), false, {}},
      // Never written: wrong count, empty or full block as bits, block out of Unicode,
      // leading zeros, no gap, upper case, stray characters.
      {"35;0:" + az, false, {}},
      {"0;0:" + zeros, false, {}},
      {"100;0:" + std::string(64, 'f'), false, {}},
      {"100;1100*", false, {}},
      {"200;10ff*,0*", false, {}},
      {"034;0:" + az, false, {}},
      {"100;00*", false, {}},
      {"100;*", false, {}},
      {"34;0:" + az.substr(0, 16) + "EFFFFF70efffff70" + std::string(32, '0'), false, {}},
      {"100;0*\r", false, {}},
      {"100;0*,", false, {}},
      {"100;0*;", false, {}},
      {"100;0+", false, {}},
      {"-1;", false, {}},
      {" 0;", false, {}},
      {"=0", false, {}},  // a reference is the line's business, not the field's
  };
  // A rejected field must also leave the coverage empty, so no half-read ranges reach a face.
  for (const auto& c : cases) {
    Coverage coverage;
    EXPECT_EQ(parseCoverage(c.field, coverage), c.ok) << c.field;
    EXPECT_EQ(coverage.ranges(), c.ranges) << c.field;
    if (!c.ok) continue;
    // Each accepted field already has the one spelling the writer uses, so formatting reproduces
    // it exactly.
    EXPECT_EQ(formatCoverage(coverage), c.field) << "written as it was read";
  }
}

// Tabs, "\n" and "\r" in names become spaces so they cannot split a field or a line. Touching
// ranges {0x20,0x7E} and {0x7F,0x80} come back merged as {0x20,0x80}.
TEST(Catalogue, CacheFileFormatting) {
  CachedFace c;
  c.face = face("Fam\tily", "Bold\nIt\ralic", "/f/a b.ttf");
  c.face.faceIndex = 3;
  c.face.weight = 650;
  c.face.coverage = Coverage::fromRanges({{0x4E00, 0x9FFF}, {0x20, 0x7E}, {0x7F, 0x80}});
  c.modified = -2;
  c.size = 77;
  CachedFace bitmap = c;
  bitmap.face.outlines = false;
  bitmap.face.coverage = {};
  // 0x5261 = 97 code points for 0x20–0x80 plus 0x5200 for 0x4E00–0x9FFF. Block 0 holds the bits,
  // the gap of 0x4D reaches block 0x4E, and each later block follows with gap 0.
  std::string cjk = "5261;0:00000000ffffffffffffffffffffffff1" + std::string(31, '0') + ",4d*";
  for (int b = 0x4F; b <= 0x9F; ++b) cjk += ",0*";
  const std::string lines = "/f/a b.ttf\t-2\t77\t3\t650\t0\tFam ily\tBold It alic\t1\t" + cjk + "\n"
                            "/f/a b.ttf\t-2\t77\t3\t650\t0\tFam ily\tBold It alic\t0\t0;\n";
  // formatCacheFile is the lines from formatCacheLines plus the sealing "end" line, as the check
  // below spells out.
  const std::string text = formatCacheFile({c, bitmap});
  EXPECT_EQ(formatCacheLines({c, bitmap}), lines);
  // FNV-1a of the lines, worked out apart from the code under test.
  uint64_t hash = 14695981039346656037ull;
  // 14695981039346656037 and 1099511628211 are the 64-bit FNV offset basis and prime; each byte is
  // XORed in, then multiplied.
  for (const unsigned char b : lines) hash = (hash ^ b) * 1099511628211ull;
  char end[64];
  // The final line is "end", the number of face lines, and the hash as 16 lower-case hex digits.
  std::snprintf(end, sizeof end, "end\t2\t%016llx\n", static_cast<unsigned long long>(hash));
  EXPECT_EQ(text, lines + end);
  const auto back = parseCacheFile(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].face.family, "Fam ily");
  EXPECT_EQ(back[0].face.coverage.ranges(), (std::vector<CodeRange>{{0x20, 0x80}, {0x4E00, 0x9FFF}}));
  EXPECT_TRUE(back[0].face.outlines);
  EXPECT_FALSE(back[1].face.outlines);
  EXPECT_TRUE(back[1].face.coverage.empty());
  EXPECT_TRUE(back[0].wellFormed && back[1].wellFormed);
  // With no lines the hash is still the offset basis, in hex cbf29ce484222325; a sealed empty file
  // gives no faces.
  EXPECT_TRUE(parseCacheFile(sealCacheFile("")).empty());
  EXPECT_EQ(sealCacheFile(""), "end\t0\tcbf29ce484222325\n");
}

// Faces of one file that share a map write it once, and read back sharing it again;
// a reference that finds no earlier face of the same file is damage.
TEST(Catalogue, SharedCoverageIsWrittenOnce) {
  const Coverage shared = Coverage::fromRanges({{0x41, 0x5A}});
  // Equal ranges but a separate map: the writer compares shared maps, not contents, when it
  // chooses a reference.
  const Coverage other = Coverage::fromRanges({{0x41, 0x5A}});  // equal, not shared
  auto line = [](const std::string& path, int32_t index, const Coverage& coverage) {
    CachedFace c;
    c.face = face("F", "S" + std::to_string(index), path);
    c.face.faceIndex = index;
    c.face.coverage = coverage;
    return c;
  };
  const std::vector<CachedFace> faces{line("a.ttc", 0, shared), line("a.ttc", 1, other),
                                      line("a.ttc", 2, shared), line("b.ttc", 0, shared)};
  // lines() only splits the text; no seal is added, since formatCacheLines writes none.
  const auto written = lines(formatCacheLines(faces));
  ASSERT_EQ(written.size(), 4u);
  // The coverage field is the last one on a line, so everything after the final tab.
  auto coverageField = [&](size_t i) { return written[i].substr(written[i].rfind('\t') + 1); };
  EXPECT_EQ(coverageField(0), formatCoverage(shared));
  EXPECT_EQ(coverageField(1), formatCoverage(other));
  // The third a.ttc face shares its map with the first, so it writes "=0" instead of the full
  // field.
  EXPECT_EQ(coverageField(2), "=0");
  EXPECT_EQ(coverageField(3), formatCoverage(shared)) << "another file never refers";
  const auto back = parseCacheFile(formatCacheFile(faces));
  ASSERT_EQ(back.size(), 4u);
  EXPECT_TRUE(back[2].face.coverage.sharesMapWith(back[0].face.coverage));
  EXPECT_FALSE(back[1].face.coverage.sharesMapWith(back[0].face.coverage));
  for (const auto& c : back) {
    EXPECT_TRUE(c.wellFormed);
    EXPECT_EQ(c.face.coverage, shared);
  }

  // A first line with a full coverage field that a second line can refer back to.
  const std::string head = "a.ttc\t1\t2\t0\t400\t0\tF\tS\t1\t" + formatCoverage(shared) + "\n";
  struct Case {
    const char* what;
    std::string second;
    bool ok;
  } cases[] = {
      {"earlier face", "a.ttc\t1\t2\t1\t400\t0\tF\tS\t1\t=0", true},
      {"no such face", "a.ttc\t1\t2\t1\t400\t0\tF\tS\t1\t=5", false},
      {"another file's face", "b.ttc\t1\t2\t1\t400\t0\tF\tS\t1\t=0", false},
      {"leading zero", "a.ttc\t1\t2\t1\t400\t0\tF\tS\t1\t=00", false},
      {"empty", "a.ttc\t1\t2\t1\t400\t0\tF\tS\t1\t=", false},
      {"itself", "a.ttc\t1\t2\t1\t400\t0\tF\tS\t1\t=1", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCacheLines(head + c.second + "\n");
    ASSERT_EQ(parsed.size(), 2u) << c.what;
    EXPECT_EQ(parsed[1].wellFormed, c.ok) << c.what;
    // A bad reference leaves an empty coverage, not a copy of some other face's map.
    EXPECT_EQ(parsed[1].face.coverage, c.ok ? shared : Coverage()) << c.what;
  }
}

// A file cut at any byte, or two files mixed, is no file at all: a cut inside a coverage
// field would otherwise leave a face with fewer code points than its font maps.
TEST(Catalogue, CutOrMixedCacheFileReadsAsAbsent) {
  // Three faces of one collection file, the second sharing the first's map, so the written file
  // also contains a reference.
  std::vector<CachedFace> faces;
  for (int i = 0; i < 3; ++i) {
    CachedFace c;
    c.face = face("Family " + std::to_string(i), "Regular", "/fonts/f.ttc");
    c.face.faceIndex = i;
    c.modified = 1700000000 + i;
    c.size = 4096;
    faces.push_back(c);
  }
  faces[0].face.coverage = Coverage::fromRanges({{0x20, 0x7E}, {0xA0, 0x17F}, {0x391, 0x3C9}});
  faces[1].face.coverage = faces[0].face.coverage;
  faces[2].face.coverage = Coverage::fromRanges({{0x4E00, 0x4FFF}, {0x1F600, 0x1F64F}});
  const std::string whole = formatCacheFile(faces);
  ASSERT_EQ(parseCacheFile(whole).size(), 3u);
  size_t trusted = 0;
  // Every shorter prefix is tried, including the ones ending right after a whole line. Only the
  // first trusted cut is reported, so one fault does not flood the log.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    if (!parseCacheFile(std::string_view(whole).substr(0, cut)).empty() && trusted++ == 0)
      ADD_FAILURE() << "cut after " << cut << " of " << whole.size() << " bytes is trusted";
  EXPECT_EQ(trusted, 0u);

  // Another writer's shorter file over the start of this one, or the other way round, and
  // one byte changed anywhere.
  const std::string other = formatCacheFile({faces[2]});
  ASSERT_LT(other.size(), whole.size());
  // Both splices keep the length of one file but mix lines and seal from two writes; the count and
  // hash in the "end" line no longer match.
  EXPECT_TRUE(parseCacheFile(other + whole.substr(other.size())).empty());
  EXPECT_TRUE(parseCacheFile(whole.substr(0, whole.size() - other.size()) + other).empty());
  for (size_t at = 0; at < whole.size(); at += 7) {
    std::string changed = whole;
    // Every byte changes ('1' becomes '2', anything else becomes '1'); the step of 7 keeps the
    // loop short while still hitting lines, fields and the seal.
    changed[at] = changed[at] == '1' ? '2' : '1';
    EXPECT_TRUE(parseCacheFile(changed).empty()) << "byte " << at;
  }
}

// Copies of real fonts in a system and a user font folder, and a cache file of their own.
class Scan : public ::testing::Test {
 protected:
  // Both folders and the cache live in the test's own temporary folder, so no scan touches the
  // machine's real fonts or cache.
  void SetUp() override {
    sys = tmp.file("sys");
    user = tmp.file("user");
    // The folder holding the cache does not exist yet; the scan that writes the cache must create
    // it.
    cache = kes::platform::joinPath(kes::platform::joinPath(tmp.file("roaming"), "Kestrune"),
                                    "fontcache-v3.tsv");
    add(sys, "truetype/dejavu/DejaVuSans.ttf");
    add(sys, "truetype/dejavu/DejaVuSans-Bold.ttf");
    add(sys, "truetype/liberation2/LiberationSans-Regular.ttf");
    add(user, "opentype/cantarell/Cantarell-Regular.otf");
    add(user, "truetype/wqy/wqy-microhei.ttc");
    // The same file name in both folders tests which copy a family keeps.
    add(user, "truetype/dejavu/DejaVuSans.ttf");  // installed twice: the system copy wins
  }

  void add(const std::string& folder, const std::string& font) {
    fs::create_directories(fs::u8path(folder));
    const fs::path src = fs::u8path(systemFont(font));
    // The copy keeps only the file name, so each font sits directly in its folder.
    fs::copy_file(src, fs::u8path(folder) / src.filename());
  }
  std::string in(const std::string& folder, const std::string& name) {
    return kes::platform::joinPath(folder, name);
  }
  // The system folder comes first; that order decides which duplicate copy a family keeps.
  ScanResult scan() { return scanFontFolders({sys, user}, cache); }

  TempDir tmp;
  std::string sys, user, cache;
};

// Sorted as a catalogue sorts; the .ttc holds two families.
const std::vector<std::string> kAllFamilies{"Cantarell", "DejaVu Sans", "Liberation Sans",
                                            "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"};

TEST_F(Scan, FirstScanReadsFontsAndWritesTheCache) {
  const ScanResult result = scan();
  // Six files give seven faces, because the collection has two.
  EXPECT_EQ(result.fileCount, 6);
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
  const Family& dejavu = result.families[1];
  ASSERT_EQ(dejavu.faces.size(), 2u);
  // The user copy of DejaVuSans is dropped from the family, so the two faces are Regular and Bold
  // from sys.
  EXPECT_EQ(dejavu.faces[0].path.rfind(sys, 0), 0u) << "system folder first";

  const auto cached = parseCacheFile(slurp(cache));
  // Stat values in each line must equal the file's, or a later scan would not match them.
  ASSERT_EQ(cached.size(), 7u) << "every face, the duplicate copy included";
  for (const auto& c : cached) {
    int64_t modified = 0;
    uint64_t size = 0;
    ASSERT_TRUE(kes::platform::statFile(c.face.path, modified, size));
    EXPECT_EQ(c.modified, modified);
    EXPECT_EQ(c.size, static_cast<int64_t>(size));
  }
  // Lines follow the walk order, sys folder before user, so the last line is a user font.
  EXPECT_EQ(cached.back().face.path.rfind(user, 0), 0u) << "lines in scan order";
}

// Spoiling every font keeps its time and size but leaves nothing parseable, so families that still
// appear can only have come from the cache.
TEST_F(Scan, UnchangedFoldersOpenNoFontAndKeepTheCache) {
  const ScanResult first = scan();
  const std::string before = slurp(cache);
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));

  const ScanResult second = scan();
  EXPECT_FALSE(second.cacheWritten);
  // With nothing changed, the file is not written at all, byte for byte the same.
  EXPECT_EQ(slurp(cache), before);
  EXPECT_EQ(names(second.families), kAllFamilies) << "faces came from the cache";
  ASSERT_EQ(second.families.size(), first.families.size());
  for (size_t i = 0; i < first.families.size(); ++i) {
    ASSERT_EQ(second.families[i].faces.size(), first.families[i].faces.size());
    for (size_t k = 0; k < first.families[i].faces.size(); ++k) {
      const Face& a = first.families[i].faces[k];
      const Face& b = second.families[i].faces[k];
      EXPECT_EQ(std::tie(a.path, a.faceIndex, a.family, a.style, a.weight, a.italic, a.outlines),
                std::tie(b.path, b.faceIndex, b.family, b.style, b.weight, b.italic, b.outlines));
      EXPECT_FALSE(a.coverage.empty()) << a.path;
      EXPECT_EQ(a.coverage, b.coverage) << a.path;
    }
  }
}

// Only the changed file stays a real font; a second parse of any other file would lose its face
// and change its line.
TEST_F(Scan, OnlyTheChangedFileIsParsedAgain) {
  scan();
  const auto before = lines(slurp(cache));
  const std::string changed = in(sys, "DejaVuSans-Bold.ttf");
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder))
      if (in(folder, e.name) != changed) spoil(in(folder, e.name));
  const fs::path p = fs::u8path(changed);
  // Moving the stamp 100 seconds on makes this file alone look changed to the scan.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(100));

  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
  auto after = lines(slurp(cache));
  // Same number of lines: the reparsed face replaces its own line in place rather than being
  // appended.
  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(after.back().rfind("end\t", 0), 0u);
  after.pop_back();  // the final line follows every change
  int differing = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++differing;
    EXPECT_EQ(after[i].rfind(changed + "\t", 0), 0u);
    // Each side is one unsealed line, so parseCacheLines reads it as a single face.
    const auto a = parseCacheLines(after[i]), b = parseCacheLines(before[i]);
    EXPECT_EQ(a[0].modified, b[0].modified + 100);
    EXPECT_EQ(a[0].face.style, "Bold");
  }
  EXPECT_EQ(differing, 1);
}

// Nothing needs parsing when a file goes; the cache is written again only to drop its line.
TEST_F(Scan, DeletedFileRewritesTheCacheWithoutParsing) {
  scan();
  const auto before = lines(slurp(cache));
  const std::string gone = in(sys, "LiberationSans-Regular.ttf");
  fs::remove(fs::u8path(gone));
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));

  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  // Five files are left, and the spoiled ones still give faces through their cache lines.
  EXPECT_EQ(result.fileCount, 5);
  EXPECT_EQ(names(result.families), (std::vector<std::string>{"Cantarell", "DejaVu Sans",
                                                             "WenQuanYi Micro Hei",
                                                             "WenQuanYi Micro Hei Mono"}));
  std::vector<std::string> expected;
  // The expected file is the old one minus the removed font's line and the old seal, in the same
  // order.
  for (const auto& l : before)
    if (l.rfind(gone + "\t", 0) != 0 && l.rfind("end\t", 0) != 0) expected.push_back(l);
  auto after = lines(slurp(cache));
  after.pop_back();
  EXPECT_EQ(after, expected);
}

// The font files are not spoiled here, so lines that no longer parse are read again from the
// fonts.
TEST_F(Scan, DamagedCacheLinesAreIgnoredAndTheFileReadAgain) {
  scan();
  auto cached = parseCacheFile(slurp(cache));
  std::string text;
  for (const auto& c : cached) {
    const std::string line = formatCacheLines({c});
    if (c.face.family == "Liberation Sans") {
      text += line.substr(0, line.rfind('\t')) + "\n";  // seven fields
    } else if (c.face.family == "Cantarell") {
      text += line.substr(0, line.size() - 1) + "\tmore\n";  // nine fields
    } else if (c.face.style == "Bold") {
      CachedFace renamed = c;
      renamed.face.family = "From Cache";
      // A line that still parses and matches its file's stamp is trusted, so the invented family
      // name shows up in the catalogue.
      text += formatCacheLines({renamed});
    } else {
      text += line;
    }
  }
  touch(cache, sealCacheFile(text));

  const ScanResult result = scan();
  // The two damaged lines were replaced by parsing, so the cache is written again.
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families),
            (std::vector<std::string>{"Cantarell", "DejaVu Sans", "From Cache", "Liberation Sans",
                                      "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}))
      << "a matching line is trusted as it is; damaged ones are parsed again";
  // Seven faces again: the two damaged lines were replaced by faces read from the fonts.
  EXPECT_EQ(parseCacheFile(slurp(cache)).size(), 7u);
}

// A family of only a space is counted as empty, as the test's name puts it; the file is parsed
// again and Cantarell returns.
TEST_F(Scan, EmptyFamilyInTheCacheMakesTheFileBeReadAgain) {
  scan();
  std::string text;
  for (auto c : parseCacheFile(slurp(cache))) {
    // The line still has ten fields and parses; only the family text is changed.
    if (c.face.family == "Cantarell") c.face.family = " ";
    text += formatCacheLines({c});
  }
  touch(cache, sealCacheFile(text));
  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
}

// Lines that parse but cannot come from the reader: the file is read again, whatever the
// lines say. Each damaged line also carries a family name that only the cache knows.
TEST_F(Scan, InconsistentCacheLinesMakeTheFileBeReadAgain) {
  // Only the second face of the collection is damaged; the first stays well formed, so the cases
  // test whether one bad face discards the file's other lines too.
  scan();
  const std::vector<CachedFace> good = parseCacheFile(slurp(cache));
  struct Case {
    const char* what;
    void (*damage)(CachedFace& secondFaceOfTheCollection);
  } cases[] = {
      {"faces of one file disagree on the time", [](CachedFace& c) { c.modified += 1; }},
      {"faces of one file disagree on the size", [](CachedFace& c) { c.size += 1; }},
      {"weight above the range", [](CachedFace& c) { c.face.weight = INT32_MAX; }},
      {"weight below the range", [](CachedFace& c) { c.face.weight = INT32_MIN; }},
      {"weight zero", [](CachedFace& c) { c.face.weight = 0; }},
  };
  for (const auto& c : cases) {
    std::string text;
    int collectionFaces = 0;
    for (CachedFace line : good) {
      if (line.face.path.find("wqy-microhei.ttc") != std::string::npos) {
        line.face.family = "From Cache";
        // The first collection face stays as it was written, apart from its family name.
        if (++collectionFaces == 2) c.damage(line);
      }
      text += formatCacheLines({line});
    }
    // Guards the case loop: with only one collection face, no line would be damaged at all.
    ASSERT_EQ(collectionFaces, 2);
    touch(cache, sealCacheFile(text));
    const ScanResult result = scan();
    EXPECT_TRUE(result.cacheWritten) << c.what;
    // "From Cache" is gone, so both collection faces were parsed from the font, not only the
    // damaged one.
    EXPECT_EQ(names(result.families), kAllFamilies) << c.what;
    EXPECT_EQ(parseCacheFile(slurp(cache)).size(), good.size()) << c.what;
  }
  // The outline flag and the coverage as text the writer never leaves.
  struct Field {
    const char* what;
    size_t field;  // counted from 0
    const char* text;
  } fields[] = {
      {"outline flag not 0 or 1", 8, "yes"},
      {"outline flag empty", 8, ""},
      {"coverage past U+10FFFF", 9, "10ffff,1"},
      {"coverage not hex", 9, "41+zz"},
      {"coverage ranges touching", 9, "41,0"},
  };
  // These edits go into the written text itself, since a CachedFace could not hold them.
  for (const auto& f : fields) {
    std::string text;
    int collectionFaces = 0;
    for (CachedFace line : good) {
      const bool inCollection = line.face.path.find("wqy-microhei.ttc") != std::string::npos;
      if (inCollection) line.face.family = "From Cache";
      std::string written = formatCacheLines({line});
      if (inCollection && ++collectionFaces == 2) {
        std::vector<std::string> parts;
        // The trailing line feed is removed before splitting, so the coverage field does not end
        // in "\n".
        std::stringstream in(written.substr(0, written.size() - 1));
        for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
        while (parts.size() < 10) parts.push_back("");
        parts[f.field] = f.text;
        written.clear();
        // Joins with tabs again, putting no tab before the first field.
        for (const auto& part : parts) written += (written.empty() ? "" : "\t") + part;
        written += "\n";
      }
      text += written;
    }
    touch(cache, sealCacheFile(text));
    const ScanResult result = scan();
    EXPECT_TRUE(result.cacheWritten) << f.what;
    EXPECT_EQ(names(result.families), kAllFamilies) << f.what;
  }
  // The same lines undamaged are trusted, so the cases above test the damage alone.
  std::string text;
  for (CachedFace line : good) {
    if (line.face.path.find("wqy-microhei.ttc") != std::string::npos) line.face.family = "From Cache";
    text += formatCacheLines({line});
  }
  touch(cache, sealCacheFile(text));
  // Both collection faces, renamed alike, merge into one "From Cache" family; this control shows
  // that the earlier cases were rejected for their damage alone.
  EXPECT_EQ(names(scan().families),
            (std::vector<std::string>{"Cantarell", "DejaVu Sans", "From Cache", "Liberation Sans"}));
}

// A file that gives no face writes no line, so nothing can match it on the next scan.
TEST_F(Scan, RejectedFilesAreParsedOnEveryScan) {
  touch(in(user, "broken.ttf"), "not a font at all");
  EXPECT_TRUE(scan().cacheWritten);
  const ScanResult again = scan();
  EXPECT_EQ(again.fileCount, 7);
  // fileCount counts files walked, whether or not they gave a face: six fonts plus broken.ttf.
  EXPECT_TRUE(again.cacheWritten) << "the file has no line, so it is always new";
  EXPECT_EQ(names(again.families), kAllFamilies);
}

TEST_F(Scan, UnwritableCacheFolderStillGivesACatalogue) {
  // A plain file where the cache's parent folder should be means the folder cannot be created.
  touch(tmp.file("blocker"), "a file where a folder should be");
  const std::string blocked = kes::platform::joinPath(
      kes::platform::joinPath(tmp.file("blocker"), "Kestrune"), "fontcache-v3.tsv");
  const ScanResult result = scanFontFolders({sys, user}, blocked);
  EXPECT_FALSE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
}

// The padded text is sealed properly, so only its size of one byte over 32 MiB can make the scan
// ignore it.
TEST_F(Scan, OversizedCacheCountsAsEmpty) {
  scan();
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));
  std::string text = slurp(cache);
  text.resize(32 * kes::platform::kMiB + 1, '\n');
  touch(cache, sealCacheFile(text));
  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  // The cache was written again even though no face was found.
  EXPECT_TRUE(result.families.empty()) << "every file was parsed, and they are spoilt now";
}

// A cache cut short anywhere (a writer stopped, or another one's shorter file) is no
// cache: every font is read again rather than some faces trusted with part of a line.
TEST_F(Scan, CutCacheIsReadAsAbsent) {
  // After each scan the cache is written again, so every cut below starts from a fresh touch of
  // the prefix.
  scan();
  const std::string whole = slurp(cache);
  // The search starts before the final line feed, so it finds the line feed ending the last face
  // line, and lastLine is where the "end" line starts.
  const size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  // The last tab before the last face line's own line feed begins that face's coverage field.
  const size_t lastCoverage = whole.rfind('\t', whole.rfind('\n', lastLine - 2)) + 1;
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));
  // Cuts: 40 bytes into the last coverage field, before the last face line's line feed, with the
  // whole "end" line missing, and with only the final line feed missing.
  for (const size_t cut : {lastCoverage + 40, lastLine - 1, lastLine, whole.size() - 1}) {
    touch(cache, whole.substr(0, cut));
    const ScanResult result = scan();
    EXPECT_TRUE(result.cacheWritten) << cut;
    EXPECT_TRUE(result.families.empty()) << "cut after " << cut << " of " << whole.size();
  }
}

// A collection of 64 faces sharing one cmap that maps every other code point: its cache
// lines stay small enough to be read back, so a second scan opens no font.
TEST_F(Scan, SharedCmapCollectionIsCachedOnce) {
  // The 64 faces' shared map is written once and referred to 63 times, keeping the file under the
  // 2 MiB checked below.
  const kes::test::Bytes crafted = kes::test::sharedCmapCollection(64, 2);
  touch(in(user, "crafted.ttc"), std::string(crafted.begin(), crafted.end()));
  const ScanResult first = scan();
  ASSERT_TRUE(first.cacheWritten);
  const auto it = std::find_if(first.families.begin(), first.families.end(),
                               [](const Family& f) { return f.name == "Crafted"; });
  ASSERT_NE(it, first.families.end());
  const size_t cacheBytes = slurp(cache).size();
  RecordProperty("cacheBytes", std::to_string(cacheBytes));
  // RecordProperty stores the size in the test report, so a growing cache is visible even while it
  // passes.
  EXPECT_LT(cacheBytes, 2 * kes::platform::kMiB);

  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));
  const ScanResult second = scan();
  EXPECT_FALSE(second.cacheWritten);
  const auto again = std::find_if(second.families.begin(), second.families.end(),
                                  [](const Family& f) { return f.name == "Crafted"; });
  ASSERT_NE(again, second.families.end()) << "read from the cache";
  const Coverage& coverage = again->faces[0].coverage;
  EXPECT_EQ(coverage, it->faces[0].coverage);
  // 0x88000 is half of 0x110000, and the checks that follow show that the even code points are the
  // ones mapped.
  EXPECT_EQ(coverage.count(), 0x88000u);
  EXPECT_TRUE(coverage.has(0x4E00));
  EXPECT_FALSE(coverage.has(0x4E01));

  std::vector<Coverage> cached;
  for (const auto& c : parseCacheFile(slurp(cache)))
    if (c.face.family == "Crafted") cached.push_back(c.face.coverage);
  ASSERT_EQ(cached.size(), 64u);
  // All 64 faces read from the cache point to one map, not 64 equal copies.
  for (const auto& c : cached) EXPECT_TRUE(c.sharesMapWith(cached[0])) << "read once, held once";
}

// A folder that does not exist gives no files; the cache path's folder "c" does not exist either.
TEST(Catalogue, EmptyFoldersGiveAnEmptyCatalogue) {
  TempDir tmp;
  const ScanResult result = scanFontFolders({tmp.file("none")}, tmp.file("c/fontcache-v3.tsv"));
  EXPECT_EQ(result.fileCount, 0);
  EXPECT_TRUE(result.families.empty());
}

}  // namespace
