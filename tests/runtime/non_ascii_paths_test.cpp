// Paths outside ASCII end to end, as a user named Jürgen has them: a font installed
// under a Japanese file name in his own fonts folder, the font cache in his roaming
// folder, a picture named logo-é.png and host slice files in his Documents folder. Every
// one must be found, read and written back through the platform layer; a narrow (code
// page) call anywhere on the way loses the file. Natively and under Wine alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "image/image.h"
#include "runtime/platform.h"
#include "slices/slice_set.h"
#include "slices/slice_watcher.h"
#include "tests/image/picture_files.h"
#include "tests/support/temp_dir.h"
#include "tests/text/font_files.h"
#include "text/catalogue.h"
#include "text/font_data.h"
#include "text/strip_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes::test {
namespace {

namespace fs = std::filesystem;

const std::string kUser = "J\xC3\xBCrgen";                              // Jürgen
const std::string kFontFile = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.ttf";  // テスト.ttf
const std::string kFontFolder = "Schriften-\xC3\xA4";                    // Schriften-ä
const std::string kPicture = "logo-\xC3\xA9.png";                        // logo-é.png
const std::string kPreset = "B\xC3\xBChne \xE2\x84\x96" "2";            // Bühne №2

void setEnv(const char* name, const std::string* value) {
#ifdef _WIN32
  // Converted apart from the layer under test, so a fault there cannot hide itself.
  const std::wstring wideValue = value ? fs::u8path(*value).wstring() : std::wstring();
  SetEnvironmentVariableW(fs::u8path(name).wstring().c_str(), value ? wideValue.c_str() : nullptr);
#else
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
#endif
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string slurp(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void copyInto(const std::string& from, const std::string& to) {
  fs::create_directories(fs::u8path(to).parent_path());
  fs::copy_file(fs::u8path(from), fs::u8path(to), fs::copy_options::overwrite_existing);
}

// The user's folders point into a fresh "Jürgen" folder for the life of a test: home,
// roaming and local application data (XDG folders natively), no OneDrive.
class UserFolder : public ::testing::Test {
 protected:
  UserFolder() : home(root.file(kUser)) {
    for (const char* name : kVars) saved_.push_back(platform::envVar(name));
    roaming = platform::joinPath(platform::joinPath(home, "AppData"), "Roaming");
    const std::string local = platform::joinPath(platform::joinPath(home, "AppData"), "Local");
#ifdef _WIN32
    setEnv("USERPROFILE", &home);
    setEnv("APPDATA", &roaming);
    setEnv("LOCALAPPDATA", &local);
#else
    const std::string data = platform::joinPath(local, "share");
    setEnv("HOME", &home);
    setEnv("XDG_CONFIG_HOME", &roaming);
    setEnv("XDG_DATA_HOME", &data);
    setEnv("XDG_DOCUMENTS_DIR", nullptr);
#endif
    setEnv("OneDrive", nullptr);
    fs::create_directories(fs::u8path(home));
  }
  ~UserFolder() override {
    for (size_t i = 0; i < std::size(kVars); ++i)
      setEnv(kVars[i], saved_[i].empty() ? nullptr : &saved_[i]);
  }

  TempDir root;
  std::string home, roaming;

 private:
#ifdef _WIN32
  static constexpr const char* kVars[] = {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "OneDrive"};
#else
  static constexpr const char* kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                          "XDG_DOCUMENTS_DIR", "OneDrive"};
#endif
  std::vector<std::string> saved_;
};

TEST_F(UserFolder, FontIsCataloguedCachedReadBackAndDrawn) {
  // The user's own fonts folder is the last one the platform names.
  const std::string fonts = platform::fontDirs().back();
  ASSERT_TRUE(startsWith(fonts, home)) << fonts;
  const std::string font = platform::joinPath(platform::joinPath(fonts, kFontFolder), kFontFile);
  copyInto(systemFont(kLiberationSans), font);
  const std::string cache =
      platform::joinPath(platform::joinPath(roaming, "Kestrune"), "fontcache-v1.tsv");
#ifndef _WIN32
  // Natively the roaming folder comes from the environment alone (Wine has its own).
  EXPECT_EQ(platform::joinPath(platform::joinPath(platform::roamingAppData(), "Kestrune"),
                               "fontcache-v1.tsv"),
            cache);
#endif

  const fonts::ScanResult first = fonts::scanFontFolders({fonts}, cache);
  EXPECT_EQ(first.fileCount, 1);
  EXPECT_TRUE(first.cacheWritten) << "the missing Kestrune folder is made and the cache written";
  ASSERT_EQ(first.families.size(), 1u);
  ASSERT_EQ(first.families[0].name, "Liberation Sans");
  const fonts::Face face = first.families[0].faces.at(0);
  EXPECT_EQ(face.path, font);
  const std::string written = slurp(cache);
  EXPECT_NE(written.find(font + "\t"), std::string::npos) << written;

  {
    std::lock_guard<std::mutex> lock(fonts::buildMutex);
    EXPECT_TRUE(fonts::loadFont(face)->ok) << "the font file is read by its UTF-8 path";
  }
  fonts::StripRequest request;
  request.text = "Ag";
  request.family = "Liberation Sans";
  request.size = 32;
  const auto strip = fonts::buildStrip(first.families, request);
  ASSERT_TRUE(strip->ok);
  EXPECT_EQ(strip->fontName, "Liberation Sans Regular");
  EXPECT_GT(strip->ink[1], strip->ink[0]) << "the letters left ink";

  // Same stamp, no longer a font: the next scan can only know the family from the cache.
  const fs::path p = fs::u8path(font);
  const auto stamp = fs::last_write_time(p);
  const auto size = fs::file_size(p);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << std::string(size, '\0');
  }
  fs::last_write_time(p, stamp);
  const fonts::ScanResult second = fonts::scanFontFolders({fonts}, cache);
  EXPECT_FALSE(second.cacheWritten) << "the cache was read back and found up to date";
  ASSERT_EQ(second.families.size(), 1u);
  EXPECT_EQ(second.families[0].faces.at(0).path, font);
  EXPECT_EQ(slurp(cache), written);
}

TEST_F(UserFolder, PictureDecodes) {
  const std::string path = platform::joinPath(platform::joinPath(home, "Bilder"), kPicture);
  const int w = 7, h = 5;
  const Bytes pixels = makePixels(w, h, [](int x, int y) {
    return Rgba{uint8_t(30 * x), uint8_t(40 * y), uint8_t(200 - 20 * x), 255};
  });
  fs::create_directories(fs::u8path(path).parent_path());
  writeFile(path, pngCompressed(w, h, pixels));

  const auto image = loadImage(path, kImageMaxSide, kAnimationBudgetBytes);
  ASSERT_TRUE(image->ok) << image->error;
  ASSERT_EQ(image->width, w);
  ASSERT_EQ(image->height, h);
  ASSERT_EQ(image->frames.size(), 1u);
  EXPECT_EQ(image->frames[0], pixels);
}

std::string fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(platform::readFile(std::string(KES_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name,
                                 bytes, kMaxSliceFileBytes));
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(UserFolder, SliceFilesInDocumentsAreFoundAndRead) {
  const std::string documents = platform::joinPath(home, "Documents");
  bool listed = false;
  for (int i = 0; !platform::documentsDir(i).empty(); ++i)
    listed = listed || platform::documentsDir(i) == documents;
  ASSERT_TRUE(listed) << documents << " is not a Documents candidate";

  const std::string arena = platform::joinPath(documents, "Resolume Arena");
  const std::string live =
      platform::joinPath(platform::joinPath(arena, "Preferences"), "AdvancedOutput.xml");
  const std::string preset = platform::joinPath(
      platform::joinPath(platform::joinPath(documents, "Resolume Avenue"), "Presets"),
      platform::joinPath("Advanced Output", kPreset + ".xml"));
  const std::string liveXml = fixture("real-1.xml");
  const std::string presetXml = fixture("real-2.xml");
  for (const auto& [path, xml] : {std::pair{live, liveXml}, std::pair{preset, presetXml}}) {
    fs::create_directories(fs::u8path(path).parent_path());
    std::ofstream(fs::u8path(path), std::ios::binary) << xml;
  }

  std::vector<std::string> found;
  for (const auto& stamp : listSliceFiles())
    if (startsWith(stamp.path, home)) found.push_back(stamp.path);
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected{live, preset};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  SliceWatcher watcher;
  watcher.scan();
  for (const auto& [path, xml, name] :
       {std::tuple{live, liveXml, std::string("AdvancedOutput")},
        std::tuple{preset, presetXml, kPreset}}) {
    const auto sets = watcher.sets();
    const auto set = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s->path == path; });
    ASSERT_NE(set, sets.end()) << path << " was not read";
    SliceSet direct;
    ASSERT_TRUE(readSliceSet(xml, direct));
    EXPECT_EQ((*set)->slices.size(), direct.slices.size()) << path;
    EXPECT_EQ((*set)->name, name);
  }
  // The set is chosen by its name as typed, letter case of ASCII aside.
  const auto picked = watcher.pickSet("b\xC3\xBChne \xE2\x84\x96" "2");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->path, preset);
}

}  // namespace
}  // namespace kes::test
