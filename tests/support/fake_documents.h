// Points the user's Documents folder at a fresh temporary folder for the life of the
// object, so the slice watcher finds only the host files a test writes there.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/platform.h"
#include "runtime/worker.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes::test {

class FakeDocuments {
 public:
  FakeDocuments() {
    for (const char* name : kVars) saved_.push_back(platform::envVar(name));
    const std::string home = home_.path();
    setEnv(kHomeVar, &home);
    setEnv("XDG_DOCUMENTS_DIR", nullptr);
    setEnv("OneDrive", nullptr);
    docs_ = platform::joinPath(home, "Documents");
    std::filesystem::create_directories(std::filesystem::u8path(docs_));
  }
  ~FakeDocuments() {
    for (size_t i = 0; i < std::size(kVars); ++i) setEnv(kVars[i], saved_[i].empty() ? nullptr : &saved_[i]);
  }
  FakeDocuments(const FakeDocuments&) = delete;
  FakeDocuments& operator=(const FakeDocuments&) = delete;

  const std::string& documents() const { return docs_; }
  std::string livePath() const {
    return platform::joinPath(platform::joinPath(platform::joinPath(docs_, "Resolume Arena"), "Preferences"),
                              "AdvancedOutput.xml");
  }

  // Writes the file and dates it `age` seconds back, so a test need not wait for the
  // clock to move on between two versions.
  static void write(const std::string& path, const std::string& content, int age) {
    const std::filesystem::path p = std::filesystem::u8path(path);
    std::filesystem::create_directories(p.parent_path());
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out << content;
    }
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
  }

 private:
  static void setEnv(const char* name, const std::string* value) {
#ifdef _WIN32
    SetEnvironmentVariableW(platform::wideFromUtf8(name).c_str(),
                            value ? platform::wideFromUtf8(*value).c_str() : nullptr);
#else
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
#endif
  }

#ifdef _WIN32
  static constexpr const char* kHomeVar = "USERPROFILE";
#else
  static constexpr const char* kHomeVar = "HOME";
#endif
  static constexpr const char* kVars[] = {kHomeVar, "XDG_DOCUMENTS_DIR", "OneDrive"};
  TempDir home_;
  std::string docs_;
  std::vector<std::string> saved_;
};

// Every job posted to the worker before this call, a slice scan included, has finished.
inline void drainWorker() {
  std::promise<void> done;
  auto finished = done.get_future();
  Worker::instance().post([&done] { done.set_value(); });
  finished.wait();
}

}  // namespace kes::test
