// The process-wide catalogue over the platform's own font folders, pointed at a
// temporary folder: one scan however many threads ask first, one summary line.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "frame/log.h"
#include "runtime/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/text/font_bytes.h"
#include "text/catalogue.h"
#include "text/font_cache_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// Overwrites the variable if it is set; on Windows the name and value go through the
// wide-character API, converted from UTF-8.
void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(kes::platform::wideFromUtf8(name).c_str(),
                          kes::platform::wideFromUtf8(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Guards logLines, since capture can run on any of the four threads that call families() at once.
std::mutex linesMutex;
std::vector<std::string> logLines;
void capture(const char* line) {
  std::lock_guard<std::mutex> lock(linesMutex);
  logLines.emplace_back(line);
}

TEST(Families, OneScanForConcurrentFirstCallers) {
  kes::test::TempDir tmp;
#ifdef _WIN32
  // Windows looks for per-user fonts under LOCALAPPDATA, in Microsoft/Windows/Fonts.
  setEnv("LOCALAPPDATA", tmp.file("local"));
  const fs::path userFonts = tmp.fsPath() / "local" / "Microsoft" / "Windows" / "Fonts";
#else
  // System fonts come from sys/fonts and user fonts from user/fonts; the cache file goes under
  // roaming, which is checked below.
  setEnv("XDG_DATA_DIRS", tmp.file("sys"));
  setEnv("XDG_DATA_HOME", tmp.file("user"));
  setEnv("XDG_CONFIG_HOME", tmp.file("roaming"));
  const fs::path userFonts = tmp.fsPath() / "user" / "fonts";
  fs::create_directories(tmp.fsPath() / "sys" / "fonts");
  fs::copy_file(fs::u8path(kes::test::systemFont("opentype/cantarell/Cantarell-Regular.otf")),
                tmp.fsPath() / "sys" / "fonts" / "Cantarell-Regular.otf");
#endif
  // The font sits in a nested subfolder, so it is found only if the scan descends into folders.
  fs::create_directories(userFonts / "nested");
  fs::copy_file(fs::u8path(kes::test::systemFont("truetype/wqy/wqy-microhei.ttc")),
                userFonts / "nested" / "wqy-microhei.ttc");

  kes::setLogCallback(capture);
  std::atomic<const kes::fonts::Catalogue*> seen[4] = {};
  std::vector<std::thread> threads;
  // All four threads race to be the first caller; each stores the address it got.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &kes::fonts::families(); });
  for (auto& t : threads) t.join();
  const kes::fonts::Catalogue& catalogue = kes::fonts::families();
  kes::setLogCallback(nullptr);

  // Every thread must get the same catalogue object, so only one instance was built.
  for (auto& slot : seen) EXPECT_EQ(slot.load(), &catalogue);
  ASSERT_EQ(logLines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(logLines[0], m,
                               std::regex(R"(Plex9pro: (\d+) font families \((\d+) files\) in \d+ ms)")))
      << logLines[0];
  EXPECT_EQ(std::stoul(m[1]), catalogue.size());

  std::vector<std::string> names;
  for (const auto& f : catalogue) names.push_back(f.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "WenQuanYi Micro Hei Mono"), names.end());
#ifndef _WIN32
  // Two files give three families: the collection holds both WenQuanYi Micro Hei and its Mono
  // face.
  EXPECT_EQ(m[2], "2");
  EXPECT_EQ(names, (std::vector<std::string>{"Cantarell", "WenQuanYi Micro Hei",
                                             "WenQuanYi Micro Hei Mono"}));
  EXPECT_EQ(kes::fonts::cachePath(),
            kes::platform::joinPath(tmp.file("roaming"), "Kestrune/fontcache-v3.tsv"));
#endif
  // The scan must also have written a non-empty cache file.
  int64_t modified = 0;
  uint64_t size = 0;
  EXPECT_TRUE(kes::platform::statFile(kes::fonts::cachePath(), modified, size));
  EXPECT_GT(size, 0u);
}

}  // namespace
