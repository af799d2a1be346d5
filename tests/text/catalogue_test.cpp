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

void touch(const std::string& path, const std::string& content = "") {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << content;
}

std::string slurp(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> names(const Catalogue& catalogue) {
  std::vector<std::string> out;
  for (const auto& f : catalogue) out.push_back(f.name);
  return out;
}

// Same content and stamp, but no longer a font: a scan that parses it again loses it.
void spoil(const std::string& path) {
  const fs::path p = fs::u8path(path);
  const auto stamp = fs::last_write_time(p);
  const auto size = fs::file_size(p);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << std::string(size, '\0');
  }
  fs::last_write_time(p, stamp);
}

TEST(Catalogue, WalkFindsFontFilesFourLevelsDown) {
  TempDir tmp;
  const std::string root = tmp.file("fonts");
  for (const char* name : {"a.ttf", "b.OTF", "c.Ttc", "d.otc", "x.TTF", "e.ttf.bak", "f.txt", "ttf",
                           ".hidden.ttf", "sub/g.ttf", "a/b/c/d/deep4.ttf", "a/b/c/d/e/deep5.ttf",
                           "h.ttf/i.otf", ".dot/j.ttf"})
    touch(root + "/" + name, "12345");

  std::vector<FontFile> files;
  std::unordered_set<std::string> seen;
  collectFontFiles(root, 0, files, seen);
  std::vector<std::string> found;
  for (const auto& f : files) {
    found.push_back(fs::u8path(f.path).lexically_relative(fs::u8path(root)).generic_u8string());
    EXPECT_EQ(f.size, 5u);
    EXPECT_GT(f.modified, 1500000000);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.ttf", "a/b/c/d/deep4.ttf", "b.OTF", "c.Ttc",
                                             "d.otc", "h.ttf/i.otf", "sub/g.ttf", "x.TTF"}));

  // A second walk over the same folder adds nothing; missing folders add nothing.
  collectFontFiles(root, 0, files, seen);
  collectFontFiles(tmp.file("missing"), 0, files, seen);
  EXPECT_EQ(files.size(), 8u);
}

Face face(const std::string& family, const std::string& style, const std::string& path = "p") {
  Face f;
  f.path = path;
  f.family = family;
  f.style = style;
  return f;
}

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
  const Family& arial = catalogue[2];
  ASSERT_EQ(arial.faces.size(), 2u);
  EXPECT_EQ(arial.faces[0].style, "Bold");
  EXPECT_EQ(arial.faces[0].path, "first-bold");
  EXPECT_EQ(arial.faces[1].style, "Regular");
  EXPECT_EQ(arial.faces[1].family, "Arial") << "a face keeps its own spelling";
  EXPECT_TRUE(buildFamilies({}).empty());
}

TEST(Catalogue, CacheFileParsing) {
  const std::string named = "C:\\F\\a.ttf\t1700000000\t1234\t2\t700\t1\tFam ily\tBold Italic";
  const std::string good = named + "\t0\t41+19,6+19";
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
  for (const auto& c : cases) EXPECT_EQ(parseCacheFile(c.content).size(), c.count) << c.what;

  const auto faces = parseCacheFile(good + "\n" + good + "\r\n");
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
  EXPECT_EQ(faces[0].face.coverage.ranges, (std::vector<CodeRange>{{'A', 'Z'}, {'a', 'z'}}));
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
  for (const auto& n : numbers) {
    const auto parsed = parseCacheFile("p\t" + n.field + "\t" + n.field + "\t" + n.field + "\t" +
                                       n.field + "\t1 \tF\tS\t1\t");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].modified, n.asInt64) << n.field;
    EXPECT_EQ(parsed[0].size, n.asInt64) << n.field;
    EXPECT_EQ(parsed[0].face.faceIndex, n.asInt) << n.field;
    EXPECT_EQ(parsed[0].face.weight, n.asInt) << n.field;
    EXPECT_FALSE(parsed[0].face.italic) << "only exactly 1 is italic";
    EXPECT_TRUE(parsed[0].face.outlines);
    EXPECT_TRUE(parsed[0].wellFormed);
  }
}

TEST(Catalogue, CoverageField) {
  struct Case {
    const char* field;
    bool ok;
    std::vector<CodeRange> ranges;
  } cases[] = {
      {"", true, {}},
      {"0", true, {{0, 0}}},
      {"20+5e,21+7", true, {{0x20, 0x7E}, {0xA0, 0xA7}}},
      {"10ffff", true, {{0x10FFFF, 0x10FFFF}}},
      {"0+10ffff", true, {{0, 0x10FFFF}}},
      {"41,1,1", true, {{'A', 'A'}, {'C', 'C'}, {'E', 'E'}}},
      {"41,0", false, {}},          // touches the range before: never written
      {"41+0", false, {}},          // "+0" is written as no extra at all
      {"110000", false, {}},        // beyond Unicode
      {"10fff0+10", false, {}},
      {"ffff,fffff0", false, {}},   // the sum passes U+10FFFF
      {"0000001", false, {}},       // more than six digits
      {"41,", false, {}},
      {",41", false, {}},
      {"41+", false, {}},
      {"4G", false, {}},
      {"4A", false, {}},            // upper case is not written
      {"-1", false, {}},
      {" 41", false, {}},
      {"41\r", false, {}},
  };
  for (const auto& c : cases) {
    Coverage coverage;
    EXPECT_EQ(parseCoverage(c.field, coverage), c.ok) << c.field;
    if (!c.ok) continue;
    EXPECT_EQ(coverage.ranges, c.ranges) << c.field;
    EXPECT_EQ(formatCoverage(coverage), c.field) << "written as it was read";
  }
}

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
  const std::string text = formatCacheFile({c, bitmap});
  EXPECT_EQ(text, "/f/a b.ttf\t-2\t77\t3\t650\t0\tFam ily\tBold It alic\t1\t20+60,4d7f+51ff\n"
                  "/f/a b.ttf\t-2\t77\t3\t650\t0\tFam ily\tBold It alic\t0\t\n");
  const auto back = parseCacheFile(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].face.family, "Fam ily");
  EXPECT_EQ(back[0].face.coverage.ranges, c.face.coverage.ranges);
  EXPECT_TRUE(back[0].face.outlines);
  EXPECT_FALSE(back[1].face.outlines);
}

// Copies of real fonts in a system and a user font folder, and a cache file of their own.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = tmp.file("sys");
    user = tmp.file("user");
    cache = kes::platform::joinPath(kes::platform::joinPath(tmp.file("roaming"), "Kestrune"),
                                    "fontcache-v2.tsv");
    add(sys, "truetype/dejavu/DejaVuSans.ttf");
    add(sys, "truetype/dejavu/DejaVuSans-Bold.ttf");
    add(sys, "truetype/liberation2/LiberationSans-Regular.ttf");
    add(user, "opentype/cantarell/Cantarell-Regular.otf");
    add(user, "truetype/wqy/wqy-microhei.ttc");
    add(user, "truetype/dejavu/DejaVuSans.ttf");  // installed twice: the system copy wins
  }

  void add(const std::string& folder, const std::string& font) {
    fs::create_directories(fs::u8path(folder));
    const fs::path src = fs::u8path(systemFont(font));
    fs::copy_file(src, fs::u8path(folder) / src.filename());
  }
  std::string in(const std::string& folder, const std::string& name) {
    return kes::platform::joinPath(folder, name);
  }
  ScanResult scan() { return scanFontFolders({sys, user}, cache); }

  TempDir tmp;
  std::string sys, user, cache;
};

const std::vector<std::string> kAllFamilies{"Cantarell", "DejaVu Sans", "Liberation Sans",
                                            "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"};

TEST_F(Scan, FirstScanReadsFontsAndWritesTheCache) {
  const ScanResult result = scan();
  EXPECT_EQ(result.fileCount, 6);
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
  const Family& dejavu = result.families[1];
  ASSERT_EQ(dejavu.faces.size(), 2u);
  EXPECT_EQ(dejavu.faces[0].path.rfind(sys, 0), 0u) << "system folder first";

  const auto cached = parseCacheFile(slurp(cache));
  ASSERT_EQ(cached.size(), 7u) << "every face, the duplicate copy included";
  for (const auto& c : cached) {
    int64_t modified = 0;
    uint64_t size = 0;
    ASSERT_TRUE(kes::platform::statFile(c.face.path, modified, size));
    EXPECT_EQ(c.modified, modified);
    EXPECT_EQ(c.size, static_cast<int64_t>(size));
  }
  EXPECT_EQ(cached.back().face.path.rfind(user, 0), 0u) << "lines in scan order";
}

TEST_F(Scan, UnchangedFoldersOpenNoFontAndKeepTheCache) {
  const ScanResult first = scan();
  const std::string before = slurp(cache);
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));

  const ScanResult second = scan();
  EXPECT_FALSE(second.cacheWritten);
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
      EXPECT_EQ(a.coverage.ranges, b.coverage.ranges) << a.path;
    }
  }
}

TEST_F(Scan, OnlyTheChangedFileIsParsedAgain) {
  scan();
  const auto before = lines(slurp(cache));
  const std::string changed = in(sys, "DejaVuSans-Bold.ttf");
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder))
      if (in(folder, e.name) != changed) spoil(in(folder, e.name));
  const fs::path p = fs::u8path(changed);
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(100));

  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
  const auto after = lines(slurp(cache));
  ASSERT_EQ(after.size(), before.size());
  int differing = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++differing;
    EXPECT_EQ(after[i].rfind(changed + "\t", 0), 0u);
    const auto a = parseCacheFile(after[i]), b = parseCacheFile(before[i]);
    EXPECT_EQ(a[0].modified, b[0].modified + 100);
    EXPECT_EQ(a[0].face.style, "Bold");
  }
  EXPECT_EQ(differing, 1);
}

TEST_F(Scan, DeletedFileRewritesTheCacheWithoutParsing) {
  scan();
  const auto before = lines(slurp(cache));
  const std::string gone = in(sys, "LiberationSans-Regular.ttf");
  fs::remove(fs::u8path(gone));
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));

  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(result.fileCount, 5);
  EXPECT_EQ(names(result.families), (std::vector<std::string>{"Cantarell", "DejaVu Sans",
                                                             "WenQuanYi Micro Hei",
                                                             "WenQuanYi Micro Hei Mono"}));
  std::vector<std::string> expected;
  for (const auto& l : before)
    if (l.rfind(gone + "\t", 0) != 0) expected.push_back(l);
  EXPECT_EQ(lines(slurp(cache)), expected);
}

TEST_F(Scan, DamagedCacheLinesAreIgnoredAndTheFileReadAgain) {
  scan();
  auto cached = parseCacheFile(slurp(cache));
  std::string text;
  for (const auto& c : cached) {
    const std::string line = formatCacheFile({c});
    if (c.face.family == "Liberation Sans") {
      text += line.substr(0, line.rfind('\t')) + "\n";  // seven fields
    } else if (c.face.family == "Cantarell") {
      text += line.substr(0, line.size() - 1) + "\tmore\n";  // nine fields
    } else if (c.face.style == "Bold") {
      CachedFace renamed = c;
      renamed.face.family = "From Cache";
      text += formatCacheFile({renamed});
    } else {
      text += line;
    }
  }
  touch(cache, text);

  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families),
            (std::vector<std::string>{"Cantarell", "DejaVu Sans", "From Cache", "Liberation Sans",
                                      "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}))
      << "a matching line is trusted as it is; damaged ones are parsed again";
  EXPECT_EQ(parseCacheFile(slurp(cache)).size(), 7u);
}

TEST_F(Scan, EmptyFamilyInTheCacheMakesTheFileBeReadAgain) {
  scan();
  std::string text;
  for (auto c : parseCacheFile(slurp(cache))) {
    if (c.face.family == "Cantarell") c.face.family = " ";
    text += formatCacheFile({c});
  }
  touch(cache, text);
  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
}

// Lines that parse but cannot come from the reader: the file is read again, whatever the
// lines say. Each damaged line also carries a family name that only the cache knows.
TEST_F(Scan, InconsistentCacheLinesMakeTheFileBeReadAgain) {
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
        if (++collectionFaces == 2) c.damage(line);
      }
      text += formatCacheFile({line});
    }
    ASSERT_EQ(collectionFaces, 2);
    touch(cache, text);
    const ScanResult result = scan();
    EXPECT_TRUE(result.cacheWritten) << c.what;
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
  for (const auto& f : fields) {
    std::string text;
    int collectionFaces = 0;
    for (CachedFace line : good) {
      const bool inCollection = line.face.path.find("wqy-microhei.ttc") != std::string::npos;
      if (inCollection) line.face.family = "From Cache";
      std::string written = formatCacheFile({line});
      if (inCollection && ++collectionFaces == 2) {
        std::vector<std::string> parts;
        std::stringstream in(written.substr(0, written.size() - 1));
        for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
        while (parts.size() < 10) parts.push_back("");
        parts[f.field] = f.text;
        written.clear();
        for (const auto& part : parts) written += (written.empty() ? "" : "\t") + part;
        written += "\n";
      }
      text += written;
    }
    touch(cache, text);
    const ScanResult result = scan();
    EXPECT_TRUE(result.cacheWritten) << f.what;
    EXPECT_EQ(names(result.families), kAllFamilies) << f.what;
  }
  // The same lines undamaged are trusted, so the cases above test the damage alone.
  std::string text;
  for (CachedFace line : good) {
    if (line.face.path.find("wqy-microhei.ttc") != std::string::npos) line.face.family = "From Cache";
    text += formatCacheFile({line});
  }
  touch(cache, text);
  EXPECT_EQ(names(scan().families),
            (std::vector<std::string>{"Cantarell", "DejaVu Sans", "From Cache", "Liberation Sans"}));
}

TEST_F(Scan, RejectedFilesAreParsedOnEveryScan) {
  touch(in(user, "broken.ttf"), "not a font at all");
  EXPECT_TRUE(scan().cacheWritten);
  const ScanResult again = scan();
  EXPECT_EQ(again.fileCount, 7);
  EXPECT_TRUE(again.cacheWritten) << "the file has no line, so it is always new";
  EXPECT_EQ(names(again.families), kAllFamilies);
}

TEST_F(Scan, UnwritableCacheFolderStillGivesACatalogue) {
  touch(tmp.file("blocker"), "a file where a folder should be");
  const std::string blocked = kes::platform::joinPath(
      kes::platform::joinPath(tmp.file("blocker"), "Kestrune"), "fontcache-v2.tsv");
  const ScanResult result = scanFontFolders({sys, user}, blocked);
  EXPECT_FALSE(result.cacheWritten);
  EXPECT_EQ(names(result.families), kAllFamilies);
}

TEST_F(Scan, OversizedCacheCountsAsEmpty) {
  scan();
  for (const auto& folder : {sys, user})
    for (const auto& e : kes::platform::listDir(folder)) spoil(in(folder, e.name));
  std::string text = slurp(cache);
  text.resize(32 * kes::platform::kMiB + 1, '\n');
  touch(cache, text);
  const ScanResult result = scan();
  EXPECT_TRUE(result.cacheWritten);
  EXPECT_TRUE(result.families.empty()) << "every file was parsed, and they are spoilt now";
}

TEST(Catalogue, EmptyFoldersGiveAnEmptyCatalogue) {
  TempDir tmp;
  const ScanResult result = scanFontFolders({tmp.file("none")}, tmp.file("c/fontcache-v2.tsv"));
  EXPECT_EQ(result.fileCount, 0);
  EXPECT_TRUE(result.families.empty());
}

}  // namespace
