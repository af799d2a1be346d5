// A host may send any value: every float parameter at NaN, the infinities, 1e17, 1e30 and
// its range ends, the densest scene the ranges allow, and slice masks of thousands of
// triangles (a ring, a comb, a spiral). Every render call must come back: a watchdog ends
// the process when one does not within a generous bound (a hang, not a slow frame). The
// render call's own CPU time per row is printed; KES_EXTREMES_SIZE=1920x1080 gives the
// figures of a full HD output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/platform.h"
#include "slices/slice_watcher.h"
#include "tests/plugins/stage_support.h"
#include "tests/scroller/wordloop_support.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"

namespace kes::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Far beyond any frame of the slowest tree (sanitizers, the software rasteriser).
constexpr auto kHang = std::chrono::seconds(60);

// Ends the process when a guarded call has not returned in time.
class Watchdog {
 public:
  // The thread is started here but declared last, so the mutex, condition variable, flags and
  // deadline are all constructed before `watch()` first takes the lock.
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Each call sets a fresh deadline `kHang` from now, replacing any earlier one; the notify moves
  // a thread in an untimed wait onto a timed wait for the new deadline.
  void arm(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    deadline_ = std::chrono::steady_clock::now() + kHang;
    armed_ = true;
    changed_.notify_all();
  }
  // No notify is needed: the thread wakes at the old deadline, finds `armed_` false, and falls
  // back to an untimed wait instead of exiting.
  void disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

 private:
  // The lock is held except inside the waits, and every wakeup, spurious or not, re-checks
  // `stop_`, `armed_` and the clock before acting.
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (armed_ && std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "render call did not return within %lld s: %s\n",
                     static_cast<long long>(kHang.count()), what_.c_str());
        // `_Exit` skips destructors and exit handlers, so stderr is flushed by hand to make sure
        // the message is written.
        std::fflush(stderr);
        std::_Exit(3);
      }
      if (armed_)
        changed_.wait_until(lock, deadline_);
      else
        changed_.wait(lock);
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, stop_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::string what_;
  std::thread thread_;
};

double threadCpuMs() { return threadCpuSeconds() * 1e3; }

using test::Pts;

// A band around a circle, cut open by a slit so that it is one outline.
Pts ring(double cx, double cy, double inner, double outer, int n) {
  // The outer arc runs forward and the inner arc back, from 0.001 to 0.999 of a turn, leaving a
  // slit of 0.002 turn (0.72 degrees) between the ends; n = 2040 gives 2 × 2041 = 4082 points.
  Pts pts;
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * kPi * (0.001 + 0.998 * i / n);
    pts.push_back({cx + outer * std::cos(a), cy + outer * std::sin(a)});
  }
  for (int i = n; i >= 0; --i) {
    const double a = 2 * kPi * (0.001 + 0.998 * i / n);
    pts.push_back({cx + inner * std::cos(a), cy + inner * std::sin(a)});
  }
  return pts;
}

// A bar with `teeth` thin teeth hanging from it.
Pts comb(double x0, double y0, double x1, double y1, int teeth) {
  // Starts along the top edge, then walks the teeth from right to left, four points each; with
  // 1020 teeth over x 40 … 1880 the pitch is about 1.8 px, so each tooth is about 0.9 px wide, and
  // the bar ends at y 140.
  Pts pts = {{x0, y0}, {x1, y0}};
  const double pitch = (x1 - x0) / teeth, bar = y0 + (y1 - y0) * 0.1;
  for (int t = teeth - 1; t >= 0; --t) {
    const double left = x0 + t * pitch;
    pts.push_back({left + pitch * 0.6, bar});
    pts.push_back({left + pitch * 0.6, y1});
    pts.push_back({left + pitch * 0.1, y1});
    pts.push_back({left + pitch * 0.1, bar});
  }
  // The last point is (left + 0.1 pitch, bar) of the leftmost tooth; moving it to x0 lets the
  // outline close down the left edge of the bar to the first point.
  pts.back().first = x0;
  return pts;
}

// A band wound three times around the centre.
Pts spiral(double cx, double cy, double radius, int n) {
  // With radius 520 the band is 65 wide and its inner radius grows from 130 to 546 over three
  // turns, about 139 per turn, so neighbouring windings stay apart; outer points then the inner
  // ones reversed give one outline of 4082 points.
  Pts outer, inner;
  const double turns = 3, width = radius / (turns + 1) * 0.5;
  for (int i = 0; i <= n; ++i) {
    const double f = double(i) / n, a = 2 * kPi * turns * f, r = width * 2 + radius * 0.8 * f;
    outer.push_back({cx + (r + width) * std::cos(a), cy + (r + width) * std::sin(a)});
    inner.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  Pts pts = outer;
  pts.insert(pts.end(), inner.rbegin(), inner.rend());
  return pts;
}

// All three masks share the full composition as their input rectangle, so only their outlines
// differ.
std::string masks() {
  const Pts box = test::rect(0, 0, 1920, 1080);
  return test::file(test::screen(
      "S", test::polygon("ring", box, ring(960, 540, 380, 520, 2040)) +
               test::polygon("comb", box, comb(40, 40, 1880, 1040, 1020)) +
               test::polygon("spiral", box, spiral(960, 540, 520, 2040))));
}

constexpr const char* kTwentyWords =
    "Twenty words of a line that scrolls past in rows, turned, packed tight, with no gap "
    "between any two of them at all";

using Params = std::vector<std::pair<std::string, std::string>>;

struct Row {
  std::string name;
  Params params;
  // Zero means the row sets no slices and starts its frames without waiting.
  int areas = 0;  // "Each Slice": the slices the selection must give
};

class ExtremeValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    const std::string presets = platform::joinPath(
        platform::joinPath(platform::joinPath(docs.documents(), "Resolume Arena"), "Presets"),
        "Advanced Output");
    // The file goes to the presets folder inside the fake Documents folder, where a setup named
    // "masks" is looked up.
    test::FakeDocuments::write(platform::joinPath(presets, "masks.xml"), masks(), 100);
    SliceWatcher& watcher = SliceWatcher::instance();
    // Up to 5000 × 2 ms waits for the shared watcher to finish earlier work, so that the scan
    // below sees the new file.
    for (int i = 0; i < 5000 && watcher.busy(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    watcher.scan();
    // If the variable does not parse, the default 480 x 270 (or the default height alone) stays.
    if (const char* size = std::getenv("KES_EXTREMES_SIZE"))
      std::sscanf(size, "%dx%d", &width, &height);
  }
  test::FakeDocuments docs;
  int width = 480, height = 270;
};

TEST_F(ExtremeValuesTest, EveryRenderCallReturnsAtAnyHostValue) {
  Rig rig(Variant::Effect, width, height);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  // The video as the picture: text and pictures alternate, so both kinds are cut.
  std::vector<uint8_t> px(size_t(64 * 36) * 4);
  // Bytes vary from texel to texel, so the video picture is not one flat colour.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 % 251);
  GLuint video = 0;
  glGenTextures(1, &video);
  glBindTexture(GL_TEXTURE_2D, video);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 36, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  rig.input.Width = rig.input.HardwareWidth = 64;
  rig.input.Height = rig.input.HardwareHeight = 36;
  rig.input.Handle = video;
  rig.choose("Use Video", "As Image");
  rig.choose("Blend", "Alternate");
  rig.set("Repeat", 3);
  ASSERT_TRUE(rig.waitForText());

  const std::vector<std::pair<std::string, float>> values = {
      {"NaN", std::numeric_limits<float>::quiet_NaN()},
      {"+inf", std::numeric_limits<float>::infinity()},
      {"-inf", -std::numeric_limits<float>::infinity()},
      {"1e17", 1e17f}, {"-1e17", -1e17f}, {"1e30", 1e30f}, {"-1e30", -1e30f}};
  std::vector<Row> rows;
  // Each float parameter gets nine rows: the seven values above plus its own two range ends.
  for (int i = 0; i < rig.plugin->paramCount(); ++i) {
    const ParamSpec& spec = rig.plugin->paramSpec(i);
    // Floats with a range of their own (options, switches and events are read by index).
    if (!spec.options.empty() || spec.type == ffgl::FF_TYPE_EVENT ||
        spec.type == ffgl::FF_TYPE_BOOLEAN || spec.type == ffgl::FF_TYPE_TEXT ||
        spec.type == ffgl::FF_TYPE_FILE)
      continue;
    std::vector<std::pair<std::string, float>> own = values;
    own.push_back({"its least", spec.minValue});
    own.push_back({"its most", spec.maxValue});
    for (const auto& [label, v] : own) {
      char text[64];
      // Nine significant digits round-trip any float, and NaN and the infinities print as words
      // that `strtof` reads back, so `apply` sets exactly the value named in the row.
      std::snprintf(text, sizeof text, "%.9g", double(v));
      rows.push_back({spec.name + " " + label, {{spec.name, text}}});
    }
  }
  const Params dense = {{"Text", kTwentyWords}, {"Repeat", "40"}, {"Scale", "0.01"},
                        {"Gap", "0"},          {"Repeat Gap", "0"}, {"Rotation", "7"}};
  rows.push_back({"Repeat 1e17 with Position Y 1.5", {{"Repeat", "1e17"}, {"Position Y", "1.5"}}});
  rows.push_back({"Position X 1e18", {{"Position X", "1e18"}}});
  rows.push_back({"Position X 1e18, Direction Up, Rotation 33",
                  {{"Position X", "1e18"}, {"Direction", "Up"}, {"Rotation", "33"}}});
  rows.push_back({"Repeat 40 of twenty words at the smallest Scale, no gaps", dense});
  // Each mask gets two rows expecting one area; in the second, the later "Scale" 0.05 overrides
  // the dense 0.01, since `apply` sets parameters in list order.
  for (const char* mask : {"ring", "comb", "spiral"}) {
    Params p = dense;
    p.insert(p.end(), {{"Area", "Each Slice"}, {"Setup", "masks"}, {"Slices", mask}});
    rows.push_back({std::string("the same in a ") + mask + " mask", p, 1});
    Params spinning = p;
    spinning.insert(spinning.end(), {{"Scale", "0.05"}, {"Content Spin", "90"}, {"Outline", "0.2"}});
    rows.push_back({std::string("spinning outlined words in a ") + mask + " mask", spinning, 1});
  }
  Params all = dense;
  all.insert(all.end(), {{"Area", "Each Slice"}, {"Setup", "masks"}, {"Slices", "all"}});
  rows.push_back({"the same in all three masks", all, 3});

  // Built only now, after the rows are assembled, so that only render calls are guarded; it lives
  // until the end of the test.
  Watchdog watchdog;
  const auto apply = [&](const Params& params) {
    for (const auto& [name, value] : params) {
      const ParamSpec& spec = rig.plugin->paramSpec(rig.index(name));
      if (spec.type == ffgl::FF_TYPE_TEXT || spec.type == ffgl::FF_TYPE_FILE)
        rig.setText(name, value);
      else if (!spec.options.empty())
        rig.choose(name, value);
      else
        rig.set(name, std::strtof(value.c_str(), nullptr));
    }
  };
  // Options and switches are restored through their default value as an index; "Repeat" goes back
  // to 3, as set before the rows, because that is the baseline each row starts from.
  const auto restore = [&](const Params& params) {
    for (const auto& [name, value] : params) {
      const ParamSpec& spec = rig.plugin->paramSpec(rig.index(name));
      if (spec.type == ffgl::FF_TYPE_TEXT || spec.type == ffgl::FF_TYPE_FILE)
        rig.setText(name, spec.defaultText);
      else
        rig.set(name, spec.defaultValue);
    }
    rig.set("Repeat", 3);
  };
  double worst = 0;
  std::string worstRow;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    apply(row.params);
    // Up to 3000 guarded frames wait until the mesh has left full output, has the expected number
    // of areas and has finished uploading.
    if (row.areas > 0) {
      const AreaMesh& areas = rig.plugin->areas();
      for (int i = 0; i < 3000 && (areas.fullOutput() || areas.areaCount() != row.areas ||
                                   areas.stream().uploading);
           ++i) {
        watchdog.arm(row.name + " (waiting for the slices)");
        ASSERT_TRUE(rig.frame(1.1));
        watchdog.disarm();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_EQ(areas.areaCount(), row.areas) << "the slices never arrived";
    }
    // Moving frames; the text of a row may still be on its way, which must not matter.
    double most = 0;
    bool items = false;
    // Uneven time steps, one larger than a second, so each frame moves the scene by a different
    // amount.
    for (double dt : {0.37, 0.51, 0.23, 1.7}) {
      watchdog.arm(row.name);
      // Only the render call lies between the two readings; `most` keeps the slowest of the four
      // frames.
      const double start = threadCpuMs();
      const bool ok = rig.frame(dt);
      most = std::max(most, threadCpuMs() - start);
      if (std::getenv("KES_EXTREMES_VERBOSE")) {
        // The cut alone, again, on the same uniforms.
        ItemGeometry cut;
        // The same cut is built again from the last frame's uniforms and area vertices so it can
        // be timed apart from the rest of the frame; padding is held at 1 or more.
        cut.setStrip(&rig.plugin->text().current());
        const double t0 = threadCpuMs();
        const bool cutOk = cut.build(rig.plugin->lastUniforms(),
                                     std::max(rig.plugin->text().current().pad, 1.0f),
                                     rig.plugin->areas().vertices(), rig.plugin->areas().fullOutput(),
                                     width, height);
        std::printf("    frame %.2f ms, %s, %zu vertices; cut %.2f ms %s, %zu steps\n",
                    threadCpuMs() - start, rig.plugin->lastDrewItems() ? "items" : "full-screen",
                    rig.plugin->items().vertexCount(), threadCpuMs() - t0, cutOk ? "ok" : "over",
                    cut.steps());
      }
      watchdog.disarm();
      EXPECT_TRUE(ok);
      // A row is marked full-screen only when none of its four frames drew items.
      items = items || rig.plugin->lastDrewItems();
    }
    std::printf("  %-62s %8.2f ms%s\n", row.name.c_str(), most, items ? "" : "  (full-screen)");
    if (most > worst) worst = most, worstRow = row.name;
    // Each row is undone before the next, so values never accumulate across rows.
    restore(row.params);
  }
  std::printf("worst render call: %.2f ms (%s) at %dx%d\n", worst, worstRow.c_str(), width, height);
  glDeleteTextures(1, &video);
}

}  // namespace
}  // namespace kes::test
