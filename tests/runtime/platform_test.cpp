// The same cases run against the POSIX layer natively and the Win32 layer under Wine.
#include "runtime/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "runtime/ascii.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using kes::test::TempDir;
namespace platform = kes::platform;

#ifdef _WIN32
// joinPath inserts this separator when the first part does not already end in one, so the JoinPath
// cases below expect the native separator of the layer under test.
const std::string kSep = "\\";
// Both the name and the value go through platform::wideFromUtf8, and a null value is passed on as
// null, which removes the variable.
void setEnv(const char* name, const char* value) {
  SetEnvironmentVariableW(platform::wideFromUtf8(name).c_str(),
                          value ? platform::wideFromUtf8(value).c_str() : nullptr);
}
#else
const std::string kSep = "/";
// setenv with an overwrite flag of 1 replaces any existing value, and a null value unsets the
// variable instead.
void setEnv(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}
#endif

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  // The old value is read through platform::envVar before anything is changed. The destructor
  // turns an empty old value into unset, so a variable that was set to an empty string comes back
  // unset.
  ScopedEnv(const char* name, const char* value) : name_(name), old_(platform::envVar(name)) {
    setEnv(name, value);
  }
  ~ScopedEnv() { setEnv(name_.c_str(), old_.empty() ? nullptr : old_.c_str()); }

 private:
  // The name is copied, so the destructor does not depend on the caller's pointer staying valid.
  std::string name_, old_;
};

// Writes size bytes of fill in 64 KiB chunks and trims the last chunk with min. For example, 65
// MiB is exactly 1040 full chunks, 3 bytes is one short write, and 0 skips the loop and leaves an
// empty file.
void writeBytes(const std::string& utf8Path, size_t size, char fill = 'x') {
  std::ofstream out(std::filesystem::u8path(utf8Path), std::ios::binary);
  std::string chunk(1 << 16, fill);
  for (size_t done = 0; done < size; done += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
}

// An empty first part gives the second part unchanged. A first part ending in either backslash or
// slash gets no extra separator, on both platforms. Otherwise kSep is inserted, even before an
// empty second part, so "a" plus "" gives "a" followed by a separator.
TEST(Platform, JoinPath) {
  struct Case {
    std::string a, b, expected;
  } cases[] = {
      {"", "x", "x"},
      {"", "", ""},
      {"C:\\a\\", "x", "C:\\a\\x"},
      {"C:/a/", "x", "C:/a/x"},
      {"C:\\a", "x", "C:\\a" + kSep + "x"},
      {"a", "\\b", "a" + kSep + "\\b"},  // the second part is never inspected
      {"a", "", "a" + kSep},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::joinPath(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

// Candidates come in a fixed order: the known folder, then oneDrive joined with Documents, then
// home joined with Documents. Empty inputs are skipped. An entry that equals an earlier one,
// ignoring ASCII case, is dropped, and the earlier spelling is the one kept. In the first case the
// lowercased known folder stays and homeDocs goes.
TEST(Platform, DocumentsCandidatesDropLaterCaseInsensitiveDuplicates) {
  const std::string home = "C:\\Users\\Ann";
  const std::string homeDocs = platform::joinPath(home, "Documents");
  struct Case {
    std::string known, oneDrive, home;
    std::vector<std::string> expected;
  } cases[] = {
      {kes::asciiLower(homeDocs), "", home, {kes::asciiLower(homeDocs)}},
      {"D:\\Docs", "", home, {"D:\\Docs", homeDocs}},
      {"D:\\Docs", "E:\\OneDrive", home,
       {"D:\\Docs", platform::joinPath("E:\\OneDrive", "Documents"), homeDocs}},
      {"", "", "C:\\", {"C:\\Documents"}},
      // Only ASCII letters fold; other bytes and separators compare exactly.
      {"C:/Users/Ann/Documents", "", home, {"C:/Users/Ann/Documents", homeDocs}},
      {"C:\\Users\\\xC3\x84nn\\Documents", "", "C:\\Users\\\xC3\xA4nn",
       {"C:\\Users\\\xC3\x84nn\\Documents", platform::joinPath("C:\\Users\\\xC3\xA4nn", "Documents")}},
  };
  // Each case prints its known folder on failure, since that is the field that differs between
  // most of them.
  for (const auto& c : cases)
    EXPECT_EQ(platform::documentsCandidates(c.known, c.oneDrive, c.home), c.expected) << c.known;
}

// documentsDir(i) gives an empty string for a negative index and for the first index past the last
// candidate, so callers loop until they get an empty string. The test expects at most three
// candidates.
TEST(Platform, DocumentsDirIndexesEndWithEmpty) {
  EXPECT_EQ(platform::documentsDir(-1), "");
  EXPECT_FALSE(platform::documentsDir(0).empty());
  int n = 0;
  while (!platform::documentsDir(n).empty()) ++n;
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 3);
}

// With the home variable unset, homeDir falls back to a root.
TEST(Platform, HomeFallsBackWhenUnset) {
#ifdef _WIN32
  ScopedEnv unset("USERPROFILE", nullptr);
  EXPECT_EQ(platform::homeDir(), "C:\\");
  // Walks the candidates until an empty one and keeps the last. By the candidate order, that is
  // the home-based folder, so with no home set it is "C:\Documents" with no doubled separator.
  const std::string last = [] {
    std::string s;
    for (int i = 0; !platform::documentsDir(i).empty(); ++i) s = platform::documentsDir(i);
    return s;
  }();
  EXPECT_EQ(last, "C:\\Documents");
#else
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(platform::homeDir(), "/");
#endif
}

// The value carries a two-byte and a three-byte UTF-8 character, so on Windows it checks the wide
// conversion in both directions. An unset variable reads as "", the same as an empty one, which is
// why ScopedEnv cannot tell them apart.
TEST(Platform, EnvVarRoundTripsUnicodeAndTreatsUnsetAsEmpty) {
  ScopedEnv set("KES_TEST_VAR", "caf\xC3\xA9 \xE6\xB0\xB4");
  EXPECT_EQ(platform::envVar("KES_TEST_VAR"), "caf\xC3\xA9 \xE6\xB0\xB4");
  ScopedEnv unset("KES_TEST_UNSET", nullptr);
  EXPECT_EQ(platform::envVar("KES_TEST_UNSET"), "");
}

// On Windows the list is the system Fonts folder first, checked only by its last six characters,
// then LOCALAPPDATA\Microsoft\Windows\Fonts. Without LOCALAPPDATA only the system folder is
// listed. On POSIX each XDG_DATA_DIRS entry is listed in order with /fonts appended, then
// XDG_DATA_HOME's fonts folder.
TEST(Platform, FontDirsSystemFirstThenPerUser) {
  TempDir dir;
#ifdef _WIN32
  ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  const auto dirs = platform::fontDirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].substr(dirs[0].size() - 6), "\\Fonts");
  EXPECT_EQ(dirs[1], platform::joinPath(dir.path(), "Microsoft\\Windows\\Fonts"));
  // ScopedEnv objects are destroyed in reverse order, so noLocal restores the temporary value
  // first and local then restores the original.
  ScopedEnv noLocal("LOCALAPPDATA", nullptr);
  EXPECT_EQ(platform::fontDirs().size(), 1u);
#else
  ScopedEnv data("XDG_DATA_DIRS", (dir.path() + "/a:" + dir.path() + "/b").c_str());
  ScopedEnv home("XDG_DATA_HOME", (dir.path() + "/h").c_str());
  EXPECT_EQ(platform::fontDirs(), (std::vector<std::string>{dir.path() + "/a/fonts",
                                                            dir.path() + "/b/fonts",
                                                            dir.path() + "/h/fonts"}));
  ScopedEnv noData("XDG_DATA_DIRS", nullptr);
  ScopedEnv noHome("XDG_DATA_HOME", nullptr);
  // With both XDG variables unset, the defaults are /usr/local/share and /usr/share, then
  // HOME/.local/share.
  ScopedEnv user("HOME", "/home/ann");
  EXPECT_EQ(platform::fontDirs(),
            (std::vector<std::string>{"/usr/local/share/fonts", "/usr/share/fonts",
                                      "/home/ann/.local/share/fonts"}));
#endif
}

// Every missing level is created, including one with a non-ASCII name. An already existing folder
// counts as success. A path that is a file, or that lies below a file, fails.
TEST(Platform, MakeDirsCreatesEveryLevelAndRefusesAFile) {
  TempDir dir;
  const std::string deep = platform::joinPath(
      platform::joinPath(platform::joinPath(dir.path(), "a"), "b \xC3\xA9"), "c");
  EXPECT_TRUE(platform::makeDirs(deep));
  EXPECT_TRUE(platform::makeDirs(deep)) << "an existing folder is success";
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(deep)));

  const std::string file = dir.file("plain");
  writeBytes(file, 3);
  EXPECT_FALSE(platform::makeDirs(file));
  EXPECT_FALSE(platform::makeDirs(platform::joinPath(file, "below")));
}

// The limit is inclusive: a 65 MiB file fails under a 64 MiB limit and reads fully under a 65 MiB
// one.
TEST(Platform, ReadFileHonoursTheLimit) {
  TempDir dir;
  const std::string big = dir.file("big.bin");
  writeBytes(big, 65 * platform::kMiB);
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_FALSE(platform::readFile(big, out, 64 * platform::kMiB));
  // The vector held {1, 2, 3} beforehand, so it is cleared even when the read is refused.
  EXPECT_TRUE(out.empty()) << "refused before reading";
  EXPECT_TRUE(platform::readFile(big, out, 65 * platform::kMiB));
  EXPECT_EQ(out.size(), 65 * platform::kMiB);

  const std::string empty = dir.file("empty.bin");
  writeBytes(empty, 0);
  // A non-empty vector again, to show that an empty file replaces the old contents rather than
  // leaving them.
  out = {9};
  EXPECT_TRUE(platform::readFile(empty, out, 10));
  EXPECT_TRUE(out.empty());

  EXPECT_FALSE(platform::readFile(dir.file("missing"), out, 10));
  EXPECT_FALSE(platform::readFile(dir.path(), out, 10)) << "a folder is not a file";
}

// Byte i of the file holds the value i, so each byte read names its own offset.
TEST(Platform, ReadFileRange) {
  TempDir dir;
  const std::string path = dir.file("r\xC3\xA9.bin");
  {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    for (int i = 0; i < 100; ++i) out.put(static_cast<char>(i));
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(platform::readFileRange(path, 20, 4, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{20, 21, 22, 23}));

  // Offset 90 plus 64 bytes runs past the 100-byte end. The call returns false but keeps the 10
  // bytes it could read, 90 through 99.
  EXPECT_FALSE(platform::readFileRange(path, 90, 64, out));
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.front(), 90);
  EXPECT_EQ(out.back(), 99);

  // An offset past the end fails and leaves the output empty.
  EXPECT_FALSE(platform::readFileRange(path, 1000, 4, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(platform::readFileRange(dir.file("missing"), 0, 4, out));
}

// Sorted so that comparisons do not depend on listDir's order. The tests use it to show that no
// temporary file remains beside the target.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : platform::listDir(folder)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Platform, WriteFileAtomicReplacesAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("cache \xE6\xB0\xB4.tsv");
  ASSERT_TRUE(platform::writeFileAtomic(path, "first"));
  // The length-taking string constructor keeps the embedded NUL, so the bytes must come back
  // exactly, all 11 of them.
  ASSERT_TRUE(platform::writeFileAtomic(path, std::string("second\0line", 11)));
  std::vector<uint8_t> out;
  ASSERT_TRUE(platform::readFile(path, out, 100));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("second\0line", 11));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cache \xE6\xB0\xB4.tsv"});

  // The parent folder does not exist, and writeFileAtomic does not create it, so the call fails.
  EXPECT_FALSE(platform::writeFileAtomic(platform::joinPath(dir.file("no-folder"), "x"), "y"));
}

// The target name is taken by a non-empty folder. The call must report false and also remove its
// own temporary, leaving only that folder in the directory.
TEST(Platform, AFailedAtomicWriteRemovesItsTemporary) {
  TempDir dir;
  // A folder with something in it where the file should go: the last step cannot happen.
  const std::string path = dir.file("fontcache.tsv");
  ASSERT_TRUE(platform::makeDirs(platform::joinPath(path, "inside")));
  EXPECT_FALSE(platform::writeFileAtomic(path, "new bytes, never seen"));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"fontcache.tsv"});
}

#ifndef _WIN32
// Runs in a forked child so that the file-size limit does not touch the test process. Exit status
// 0 means writeFileAtomic reported failure; 1 means it claimed success.
TEST(Platform, AWriteCutByTheSystemLeavesTheOldBytes) {
  TempDir dir;
  const std::string path = dir.file("fontcache.tsv");
  ASSERT_TRUE(platform::writeFileAtomic(path, "old bytes"));
  // A child whose files may not grow past 1 KiB: its write fails part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, exceeding RLIMIT_FSIZE makes the write return an error instead of
    // killing the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the child's exit handlers, so test framework state copied by fork is not flushed
    // twice.
    _exit(platform::writeFileAtomic(path, std::string(64 * 1024, 'n')) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reports its failure";
  std::vector<uint8_t> out;
  ASSERT_TRUE(platform::readFile(path, out, 100));
  EXPECT_EQ(std::string(out.begin(), out.end()), "old bytes");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"fontcache.tsv"});
}
#endif

// Long contents, each of its own length and bytes, so a cut or mixed file is none of them.
std::vector<std::string> writerContents(int count) {
  std::vector<std::string> out;
  for (int w = 0; w < count; ++w) {
    std::string s(size_t(256 * 1024 + 4099 * w), '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + (i * 7 + size_t(w) * 5) % 26);
    out.push_back(std::move(s));
  }
  return out;
}

// Reads the file until `done`; counts reads that are not exactly one of the contents.
struct Reader {
  // reads counts successful reads, failed counts readFile failures, which would mean the file was
  // briefly missing or unreadable, and bad counts reads equal to no whole content.
  std::atomic<int> reads{0}, failed{0}, bad{0};
  void run(const std::string& path, const std::vector<std::string>& contents,
           const std::atomic<bool>& done) {
    std::vector<uint8_t> out;
    while (!done.load()) {
      // A 16 MiB limit is well above every content's size, so a refusal here cannot come from the
      // limit.
      if (!platform::readFile(path, out, 16 * platform::kMiB)) {
        ++failed;
        continue;
      }
      ++reads;
      const std::string_view got(reinterpret_cast<const char*>(out.data()), out.size());
      if (std::find(contents.begin(), contents.end(), got) == contents.end()) ++bad;
    }
  }
};

// Three writers, each replacing the file 60 times with its own content.
constexpr int kWriters = 3, kWritesEach = 60;

// Two reader threads race three writer threads on one path. Readers must only ever see a whole
// content and must never fail to read. Afterwards no temporary may remain.
TEST(Platform, ConcurrentWriterThreadsNeverLeaveAShortFile) {
  TempDir dir;
  const std::string path = dir.file("fontcache.tsv");
  const auto contents = writerContents(kWriters);
  ASSERT_TRUE(platform::writeFileAtomic(path, contents[0]));
  std::atomic<bool> done{false};
  std::atomic<int> failedWrites{0};
  Reader reader;
  std::vector<std::thread> readers, writers;
  for (int r = 0; r < 2; ++r) readers.emplace_back([&] { reader.run(path, contents, done); });
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int k = 0; k < kWritesEach; ++k)
        if (!platform::writeFileAtomic(path, contents[size_t(w)])) ++failedWrites;
    });
  for (auto& t : writers) t.join();
  // done is set only after every writer has joined, so the readers run through all of the writes.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(reader.bad.load(), 0) << "short or mixed reads of " << reader.reads.load();
  EXPECT_GT(reader.reads.load(), 0);
  EXPECT_EQ(reader.failed.load(), 0);
#ifdef _WIN32
  // Windows refuses to replace a file that a reader has open; the old content stays.
  EXPECT_LT(failedWrites.load(), kWriters * kWritesEach);
#else
  EXPECT_EQ(failedWrites.load(), 0);
#endif
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"fontcache.tsv"});
}

#ifndef _WIN32
// The same race with writers as separate processes, so each writer's temporary files and renames
// come from a different process.
TEST(Platform, ConcurrentWriterProcessesNeverLeaveAShortFile) {
  TempDir dir;
  const std::string path = dir.file("fontcache.tsv");
  const auto contents = writerContents(kWriters);
  ASSERT_TRUE(platform::writeFileAtomic(path, contents[0]));
  // Children first, while this process has no other thread.
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int k = 0; k < kWritesEach; ++k) failed += !platform::writeFileAtomic(path, contents[size_t(w)]);
      // Each child reports through its exit status whether any of its 60 writes failed.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  std::atomic<bool> done{false};
  Reader reader;
  std::thread readerThread([&] { reader.run(path, contents, done); });
  int failedWriters = 0;
  for (const pid_t child : children) {
    int status = 0;
    // A failed wait or an abnormal exit counts as a failed writer as well.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++failedWriters;
  }
  done = true;
  readerThread.join();
  EXPECT_EQ(reader.bad.load(), 0) << "short or mixed reads of " << reader.reads.load();
  EXPECT_GT(reader.reads.load(), 0);
  EXPECT_EQ(reader.failed.load(), 0);
  EXPECT_EQ(failedWriters, 0);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"fontcache.tsv"});
}
#endif

// Names starting with a dot are left out, files and folders alike. Entries carry their name, size
// and isDirectory flag, and they are sorted here because listDir's order is not fixed.
TEST(Platform, ListDirSkipsDotNamesAndReportsStamps) {
  TempDir dir;
  writeBytes(dir.file("a.ttf"), 123);
  writeBytes(dir.file(".hidden"), 1);
  writeBytes(dir.file("\xC3\xA9t\xC3\xA9.otf"), 5);
  ASSERT_TRUE(platform::makeDirs(dir.file("sub")));
  ASSERT_TRUE(platform::makeDirs(dir.file(".git")));

  auto entries = platform::listDir(dir.path());
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.ttf");
  EXPECT_FALSE(entries[0].isDirectory);
  EXPECT_EQ(entries[0].size, 123u);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(entries[2].name, "\xC3\xA9t\xC3\xA9.otf");

  int64_t modified = 0;
  uint64_t size = 0;
  ASSERT_TRUE(platform::statFile(dir.file("a.ttf"), modified, size));
  EXPECT_EQ(size, 123u);
  // statFile and listDir report the same stamp, in seconds since 1970, checked against the current
  // time with 300 seconds of slack.
  EXPECT_EQ(modified, entries[0].modified);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::llabs(now - modified), 300) << "seconds since 1970";

  // A sentinel value, to show that a failed statFile leaves its output untouched.
  modified = -5;
  EXPECT_FALSE(platform::statFile(dir.file("missing"), modified, size));
  EXPECT_EQ(modified, -5);
  EXPECT_TRUE(platform::listDir(dir.file("missing")).empty());
}

// On POSIX the result is XDG_CONFIG_HOME when it is set, otherwise HOME/.config.
TEST(Platform, RoamingAppDataIsAvailable) {
#ifndef _WIN32
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/kes-config");
  EXPECT_EQ(platform::roamingAppData(), "/tmp/kes-config");
  ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "/home/ann");
  EXPECT_EQ(platform::roamingAppData(), "/home/ann/.config");
#else
  EXPECT_FALSE(platform::roamingAppData().empty());
#endif
}

#ifdef _WIN32
// The text holds one-, two-, three- and four-byte UTF-8 sequences. The last one has to become a
// surrogate pair in the wide string and come back unchanged.
TEST(Platform, WideConversionRoundTrips) {
  const std::string text = "a\xC3\xA9\xE6\xB0\xB4\xF0\x9F\x98\x80";
  EXPECT_EQ(platform::wideFromUtf8(text), std::wstring(L"a\u00e9\u6c34\U0001F600"));
  EXPECT_EQ(platform::utf8FromWide(platform::wideFromUtf8(text)), text);
  EXPECT_EQ(platform::utf8FromWide(L""), "");
  EXPECT_EQ(platform::wideFromUtf8(""), L"");
}
#endif

}  // namespace
