// The watcher against a fake Documents folder: the home folder points at a temporary
// folder for the length of each test, and scans run on the real worker.
#include "slices/slice_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform.h"
#include "runtime/worker.h"
#include "slices/slice_geometry.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kes {
namespace {

namespace fs = std::filesystem;
using test::rect;

void setEnv(const char* name, const std::string* value) {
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

// Points the user's Documents folder at a fresh temporary folder and puts it back
// afterwards.
class FakeDocuments {
 public:
  FakeDocuments() {
    for (const char* name : kVars) saved_.push_back(platform::envVar(name));
    const std::string home = home_.path();
    setEnv(kHomeVar, &home);
    setEnv("XDG_DOCUMENTS_DIR", nullptr);
    setEnv("OneDrive", nullptr);
    docs_ = platform::joinPath(home, "Documents");
    fs::create_directories(fs::u8path(docs_));
  }
  ~FakeDocuments() {
    for (size_t i = 0; i < std::size(kVars); ++i) setEnv(kVars[i], saved_[i].empty() ? nullptr : &saved_[i]);
  }

  const std::string& documents() const { return docs_; }
  std::string host(const char* name = "Resolume Arena") const { return platform::joinPath(docs_, name); }
  std::string livePath(const char* hostName = "Resolume Arena") const {
    return platform::joinPath(platform::joinPath(host(hostName), "Preferences"), "AdvancedOutput.xml");
  }
  std::string presetPath(const std::string& name, const char* hostName = "Resolume Arena") const {
    return platform::joinPath(
        platform::joinPath(platform::joinPath(host(hostName), "Presets"), "Advanced Output"), name);
  }

  // Writes the file and gives it a last-write time `age` seconds in the past, so
  // tests need not wait for the clock to move on.
  static void write(const std::string& path, const std::string& content, int age) {
    const fs::path p = fs::u8path(path);
    fs::create_directories(p.parent_path());
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out << content;
    }
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  // Writes the file with exactly this last-write time, seconds since 1970 plus
  // milliseconds (std::filesystem sets whole seconds only on some systems).
  static void writeAt(const std::string& path, const std::string& content, int64_t seconds, int ms) {
    write(path, content, 0);
#ifdef _WIN32
    const uint64_t ticks = uint64_t(seconds) * 10000000ull + uint64_t(ms) * 10000ull + 116444736000000000ull;
    FILETIME time{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
    HANDLE file = CreateFileW(platform::wideFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, &time, &time));
    CloseHandle(file);
#else
    const timespec times[2] = {{time_t(seconds), long(ms) * 1000000}, {time_t(seconds), long(ms) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
  }

 private:
#ifdef _WIN32
  static constexpr const char* kHomeVar = "USERPROFILE";
#else
  static constexpr const char* kHomeVar = "HOME";
#endif
  static constexpr const char* kVars[] = {kHomeVar, "XDG_DOCUMENTS_DIR", "OneDrive"};
  test::TempDir home_;
  std::string docs_;
  std::vector<std::string> saved_;
};

// Every job posted before this one, the scan included, has finished on return.
void drainWorker() {
  std::promise<void> done;
  auto finished = done.get_future();
  Worker::instance().post([&done] { done.set_value(); });
  finished.wait();
}

std::string fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(platform::readFile(std::string(KES_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name, bytes,
                                 kMaxSliceFileBytes));
  return std::string(bytes.begin(), bytes.end());
}

std::string oneSlice(const std::string& name, double width = 640) {
  return test::file(test::screen("Screen 1", test::slice(name, rect(0, 0, width, 360))));
}

std::string pointer(const std::string& preset) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ScreenSetup name=\"ScreenSetup\" presetFile=\"" + preset +
         "\">\n\t<versionInfo name=\"Resolume Arena\"/>\n</ScreenSetup>\n";
}

std::shared_ptr<const SliceSet> byName(const SliceWatcher& w, const std::string& name) {
  for (const auto& s : w.sets())
    if (s->name == name) return s;
  return nullptr;
}

TEST(SliceFiles, FoundInBothHostsInOrder) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), oneSlice("a"), 100);
  FakeDocuments::write(docs.presetPath("One.xml"), oneSlice("b"), 100);
  FakeDocuments::write(docs.presetPath("Two.XML"), oneSlice("c"), 100);
  FakeDocuments::write(docs.presetPath("notes.txt"), "x", 100);
  FakeDocuments::write(docs.presetPath(".xml"), "x", 100);
  fs::create_directories(fs::u8path(docs.presetPath("Folder.xml")));
  FakeDocuments::write(docs.presetPath("Only.xml", "Resolume Avenue"), oneSlice("d"), 100);

  std::vector<std::string> mine;
  for (const SliceFileStamp& s : listSliceFiles()) {
    if (s.path.compare(0, docs.documents().size(), docs.documents()) != 0) continue;
    mine.push_back(s.path);
    EXPECT_GT(s.size, 0u);
    EXPECT_GT(s.modified, 0);
  }
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine[0], docs.livePath());
  // Presets come in the system's listing order.
  EXPECT_TRUE((mine[1] == docs.presetPath("One.xml") && mine[2] == docs.presetPath("Two.XML")) ||
              (mine[2] == docs.presetPath("One.xml") && mine[1] == docs.presetPath("Two.XML")));
  EXPECT_EQ(mine[3], docs.presetPath("Only.xml", "Resolume Avenue"));
}

TEST(SliceWatcher, NoHostFoldersNoSets) {
  FakeDocuments docs;
  SliceWatcher w;
  w.tick(0.0);
  drainWorker();
  EXPECT_TRUE(w.sets().empty());
  EXPECT_EQ(w.pickSet(""), nullptr);
  EXPECT_EQ(w.pickSet("live"), nullptr);
}

TEST(SliceWatcher, ScansAtOnceThenAtMostOnceASecond) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), oneSlice("Live"), 1000);
  SliceWatcher w;
  w.tick(50.0);  // the first tick does not wait
  drainWorker();
  ASSERT_EQ(w.sets().size(), 1u);

  FakeDocuments::write(docs.presetPath("New.xml"), oneSlice("New", 320), 500);
  w.tick(50.9);
  drainWorker();
  EXPECT_EQ(w.sets().size(), 1u);
  w.tick(51.0);
  drainWorker();
  EXPECT_EQ(w.sets().size(), 2u);
}

TEST(SliceWatcher, TickWithTheProcessClock) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), oneSlice("Live"), 1000);
  SliceWatcher w;
  w.tick();
  drainWorker();
  EXPECT_EQ(w.sets().size(), 1u);
}

// A job that posts itself again each time it runs, as a stream of text changes would,
// counting its turns while the watcher's scan is still under way.
struct Turns {
  std::atomic<int> whileBusy{0};
  std::promise<void> done;
};

void takeTurns(const SliceWatcher& w, std::shared_ptr<Turns> turns) {
  Worker::instance().post([&w, turns] {
    if (!w.busy()) return turns->done.set_value();
    ++turns->whileBusy;
    takeTurns(w, turns);
  });
}

// The worker is shared with text and picture jobs: a scan that reads a huge mask must
// let the jobs posted meanwhile run long before it is done, and still publish the set
// the reader makes in one go.
TEST(SliceWatcher, JobsPostedDuringAHugeMaskRunBeforeTheScanEnds) {
  FakeDocuments docs;
  test::Pts parabola;  // far taller than wide: costly to clip
  for (int i = 0; i < 60000; ++i) parabola.push_back({double(i), double(i) * double(i)});
  const std::string xml = test::file(test::screen("S", test::polygon("big", rect(0, 0, 60000, 3.6e9), parabola)));
  FakeDocuments::write(docs.livePath(), xml, 10);
  SliceWatcher w;
  w.tick(0.0);
  ASSERT_TRUE(w.busy());

  auto turns = std::make_shared<Turns>();
  auto done = turns->done.get_future();
  takeTurns(w, turns);
  ASSERT_EQ(done.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  // Steps of bounded work, each behind the jobs posted before it.
  EXPECT_GE(turns->whileBusy.load(), 5);

  ASSERT_EQ(w.sets().size(), 1u);
  const Slice& got = w.sets()[0]->slices.at(0);
  SliceSet whole;
  ASSERT_TRUE(readSliceSet(xml, whole));
  const Slice& expected = whole.slices.at(0);
  ASSERT_EQ(got.outline.size(), parabola.size());
  EXPECT_EQ(got.triangles, expected.triangles);
  EXPECT_EQ(got.triangles.size(), parabola.size() - 2);
  ASSERT_EQ(got.outlineUV.size(), expected.outlineUV.size());
  for (size_t i = 0; i < got.outlineUV.size(); ++i) {
    ASSERT_EQ(got.outlineUV[i].x, expected.outlineUV[i].x) << i;
    ASSERT_EQ(got.outlineUV[i].y, expected.outlineUV[i].y) << i;
  }
  EXPECT_EQ(w.sets()[0]->contentHash.load(), whole.contentHash.load());
}

TEST(SliceWatcher, NeverTwoScansAtOnce) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), oneSlice("Live"), 1000);
  SliceWatcher w;

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Worker::instance().post([released] { released.wait(); });
  w.tick(10.0);
  EXPECT_TRUE(w.busy());
  // While the scan waits its turn, ticks return at once and leave the time of the
  // last scan alone.
  w.tick(15.0);
  release.set_value();
  drainWorker();
  EXPECT_FALSE(w.busy());
  ASSERT_EQ(w.sets().size(), 1u);

  FakeDocuments::write(docs.presetPath("Later.xml"), oneSlice("Later", 320), 500);
  w.tick(15.5);
  drainWorker();
  EXPECT_EQ(w.sets().size(), 2u);
}

TEST(SliceWatcher, ReReadsOnlyChangedFiles) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), oneSlice("Live"), 1000);
  FakeDocuments::write(docs.presetPath("Show.xml"), oneSlice("Show", 320), 900);
  SliceWatcher w;
  double now = 0;
  w.tick(now);
  drainWorker();
  const auto live = byName(w, "AdvancedOutput");
  const auto show = byName(w, "Show");
  ASSERT_TRUE(live && show);

  // Nothing changed: the same sets.
  w.tick(now += 2);
  drainWorker();
  EXPECT_EQ(byName(w, "AdvancedOutput"), live);
  EXPECT_EQ(byName(w, "Show"), show);

  // The host saves its setup with a renamed slice: only that file is read again.
  FakeDocuments::write(docs.livePath(), oneSlice("Renamed"), 10);
  w.tick(now += 2);
  drainWorker();
  const auto saved = byName(w, "AdvancedOutput");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved, live);
  EXPECT_EQ(saved->slices[0].name, "Renamed");
  EXPECT_NE(saved->contentHash.load(), live->contentHash.load());
  EXPECT_EQ(byName(w, "Show"), show);
  EXPECT_EQ(w.sets().front(), saved);  // now the newest

  // Saved again with the same content: a new set, the same content hash.
  FakeDocuments::write(docs.livePath(), oneSlice("Renamed"), 5);
  w.tick(now += 2);
  drainWorker();
  const auto again = byName(w, "AdvancedOutput");
  ASSERT_TRUE(again);
  EXPECT_NE(again, saved);
  EXPECT_EQ(again->contentHash.load(), saved->contentHash.load());

  // A removed file drops out; a file without slices or with broken XML is left out.
  fs::remove(fs::u8path(docs.presetPath("Show.xml")));
  FakeDocuments::write(docs.presetPath("Empty.xml"), test::file(""), 100);
  FakeDocuments::write(docs.presetPath("Broken.xml"), oneSlice("x") + "<a b=\"", 100);
  w.tick(now += 2);
  drainWorker();
  ASSERT_EQ(w.sets().size(), 1u);
  EXPECT_EQ(w.sets().front(), again);
}

TEST(SliceWatcher, SavesWithinOneSecondAreSeen) {
  // A host saving again and again while a slice is dragged: every save lands in the
  // same whole second as the one before.
  FakeDocuments docs;
  const int64_t second = int64_t(std::time(nullptr)) - 100;
  const std::string path = docs.livePath();
  SliceWatcher w;
  double now = 0;
  auto scanned = [&] {
    w.tick(now += 2);
    drainWorker();
    const auto set = byName(w, "AdvancedOutput");
    return set ? set->slices.at(0).name : std::string("(none)");
  };
  FakeDocuments::writeAt(path, oneSlice("AAAA"), second, 100);
  EXPECT_EQ(scanned(), "AAAA");
  struct Save {
    const char* label;
    const char* slice;
    int ms;
  };
  const Save saves[] = {
      {"same size", "BBBB", 300},
      {"other size", "CCCCCCCC", 500},
      {"back to the first size", "DDDD", 700},
  };
  for (const Save& save : saves) {
    SCOPED_TRACE(save.label);
    FakeDocuments::writeAt(path, oneSlice(save.slice), second, save.ms);
    EXPECT_EQ(scanned(), save.slice);
  }
  // The same stamp and size again: read once, then reused.
  const auto before = byName(w, "AdvancedOutput");
  EXPECT_EQ(scanned(), "DDDD");
  EXPECT_EQ(byName(w, "AdvancedOutput"), before);
}

TEST(SliceWatcher, AFileThatFailedToReadIsTriedAgain) {
  // Caught halfway through a save: broken XML. The finished file has the same size and
  // the same time (a file system with coarse times), yet it is read on the next scan.
  FakeDocuments docs;
  const int64_t time = int64_t(std::time(nullptr)) - 50;
  const std::string broken = oneSlice("x") + "<a b=\"";
  const std::string whole = oneSlice("x") + std::string(broken.size() - oneSlice("x").size(), '\n');
  ASSERT_EQ(broken.size(), whole.size());
  SliceWatcher w;
  FakeDocuments::writeAt(docs.livePath(), broken, time, 0);
  w.tick(0);
  drainWorker();
  EXPECT_TRUE(w.sets().empty());
  FakeDocuments::writeAt(docs.livePath(), whole, time, 0);
  w.tick(2);
  drainWorker();
  ASSERT_EQ(w.sets().size(), 1u);
  EXPECT_EQ(w.sets().front()->slices.at(0).name, "x");
}

TEST(SliceWatcher, PickSet) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), oneSlice("Live"), 1000);
  FakeDocuments::write(docs.presetPath("MyPreset.xml"), oneSlice("Preset", 320), 100);
  SliceWatcher w;
  w.tick(0);
  drainWorker();
  const auto live = byName(w, "AdvancedOutput");
  const auto preset = byName(w, "MyPreset");
  ASSERT_TRUE(live && preset);
  EXPECT_TRUE(live->isLive);
  EXPECT_FALSE(preset->isLive);

  struct Case {
    const char* setup;
    std::shared_ptr<const SliceSet> set;
  };
  const Case cases[] = {
      {"", preset},       {"auto", preset},    {" AUTO ", preset},   {"Live", live},
      {"LIVE", live},     {"  live\t", live},  {"mypreset", preset}, {"MyPreset", preset},
      {"advancedoutput", live}, {"nothing", preset}, {"My Preset", preset},
  };
  for (const Case& c : cases) EXPECT_EQ(w.pickSet(c.setup), c.set) << c.setup;
}

TEST(SliceWatcher, LiveFileThatPointsAtAPreset) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), fixture("real-3.xml"), 100);
  const std::string faces = fixture("real-1.xml");
  FakeDocuments::write(docs.presetPath("2 Faces.xml"), faces, 1000);
  FakeDocuments::write(docs.presetPath("Other.xml"), oneSlice("Other"), 500);
  SliceWatcher w;
  double now = 0;
  w.tick(now);
  drainWorker();

  const auto live = w.pickSet("live");
  const auto preset = byName(w, "2 Faces");
  ASSERT_TRUE(live && preset);
  EXPECT_TRUE(live->isLive);
  EXPECT_EQ(live->path, docs.livePath());
  EXPECT_EQ(live->name, "AdvancedOutput");
  ASSERT_EQ(live->slices.size(), 4u);
  EXPECT_EQ(live->slices[1].name, "Head Back");
  EXPECT_EQ(live->contentHash.load(), preset->contentHash.load());
  EXPECT_EQ(w.pickSet(""), live);  // the live file is the newest

  // Saving only the preset refreshes the live set too.
  std::string renamed = faces;
  renamed.replace(renamed.rfind("value=\"Head Back\""), 17, "value=\"Head Turn\"");
  FakeDocuments::write(docs.presetPath("2 Faces.xml"), renamed, 50);
  w.tick(now += 2);
  drainWorker();
  const auto refreshed = w.pickSet("live");
  ASSERT_TRUE(refreshed && refreshed->isLive);
  EXPECT_EQ(refreshed->slices[1].name, "Head Turn");
  EXPECT_NE(refreshed->contentHash.load(), live->contentHash.load());

  // A change elsewhere leaves it alone.
  FakeDocuments::write(docs.presetPath("Other.xml"), oneSlice("Other 2"), 40);
  w.tick(now += 2);
  drainWorker();
  EXPECT_EQ(w.pickSet("live"), refreshed);
}

TEST(SliceWatcher, LiveFileThatPointsNowhere) {
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(), fixture("real-8.xml"), 100);
  FakeDocuments::write(docs.presetPath("Other.xml"), oneSlice("Other"), 500);
  // A name that would lead out of the preset folder is not followed.
  FakeDocuments::write(docs.livePath("Resolume Avenue"), pointer("../../../Outside"), 100);
  FakeDocuments::write(platform::joinPath(docs.documents(), "Outside.xml"), oneSlice("Outside"), 100);
  SliceWatcher w;
  w.tick(0);
  drainWorker();
  ASSERT_EQ(w.sets().size(), 1u);
  EXPECT_EQ(w.sets().front()->name, "Other");
  EXPECT_EQ(w.pickSet("live")->name, "Other");

  // The missing preset turns up later.
  FakeDocuments::write(docs.presetPath("Wearables Jayefur.xml"), fixture("real-2.xml"), 300);
  w.tick(2);
  drainWorker();
  const auto live = w.pickSet("live");
  ASSERT_TRUE(live && live->isLive);
  ASSERT_EQ(live->slices.size(), 1u);
  EXPECT_EQ(live->slices[0].name, "Slice 2");
}

}  // namespace
}  // namespace kes
