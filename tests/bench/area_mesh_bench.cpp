// Area mesh costs on the render thread, and what the worker does for it:
//  - a frame with nothing changed (goal: one small hash, no allocation), against that hash;
//  - a rebuild for real-1.xml, for 4,095 quad slices (goal: <= 2 ms) and for the
//    100,010-point mask, upload included, against the full-output rebuild;
//  - reading the sets on the worker (triangles made there), and the ear clipping of a
//    circle and of a parabola (all its points in one column of the outline's bounds)
//    against the plain rescanning algorithm at the same size;
//  - the render thread's frames while the watcher loads a 100,010-point mask (goal: no
//    frame waits on the load), with the one frame that rebuilds reported apart; wall and
//    thread CPU time, since other processes on a busy machine stretch the wall time;
//  - how long a job posted to the worker (a text change) waits while the watcher reads
//    the 100,010-point parabola mask (goal: well under a second).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fnv.h"
#include "runtime/platform.h"
#include "runtime/worker.h"
#include "scroller/area_mesh.h"
#include "slices/slice_geometry.h"
#include "slices/slice_set.h"
#include "slices/slice_watcher.h"
#include "tests/slices/ear_clipping_reference.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/fake_documents.h"
#include "tools/headless_gl.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::string readFixture(const char* name) {
  std::vector<uint8_t> bytes;
  const std::string path = std::string(KES_BENCH_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name;
  if (!kes::platform::readFile(path, bytes, kes::kMaxSliceFileBytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<const kes::SliceSet> read(const std::string& xml) {
  auto set = std::make_shared<kes::SliceSet>();
  kes::readSliceSet(xml, *set);
  return set;
}

const std::string& real1() {
  static const std::string text = readFixture("real-1.xml");
  return text;
}

// 4,095 slices, 64 x 64 of them on a 1920 x 1080 composition, every fourth one skewed.
const std::string& quads() {
  static const std::string text = [] {
    std::string layers;
    for (int i = 0; i < int(kes::kMaxSlices); ++i) {
      const double x = (i % 64) * 30.0, y = (i / 64) * 16.875;
      const double skew = i % 4 == 0 ? 6 : 0;
      layers += kes::test::slice("q" + std::to_string(i),
                                 {{x + skew, y}, {x + 28, y + skew * 0.5}, {x + 28 - skew, y + 15}, {x, y + 15}});
    }
    return kes::test::file(kes::test::screen("Wall", layers));
  }();
  return text;
}

kes::test::Pts circle(size_t n) {
  kes::test::Pts pts(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = kTwoPi * double(i) / double(n);
    pts[i] = {960 + 500 * std::cos(a), 540 + 500 * std::sin(a)};
  }
  return pts;
}

// The arc y = x^2 for whole x, closed by its chord: far taller than wide, so a grid of
// square cells over its bounds is a single column.
kes::test::Pts parabola(size_t n) {
  kes::test::Pts pts(n);
  for (size_t i = 0; i < n; ++i) pts[i] = {double(i), double(i) * double(i)};
  return pts;
}

// One mask of 100,010 points: more corners than the clipping cuts ears for.
const std::string& bigMask() {
  static const std::string text = kes::test::file(
      kes::test::screen("S", kes::test::polygon("big", kes::test::rect(460, 40, 1460, 1040), circle(100010))));
  return text;
}

std::vector<kes::SlicePoint> outline(const kes::test::Pts& pts) {
  std::vector<kes::SlicePoint> out;
  for (const auto& p : pts) out.push_back({p.first, p.second});
  return out;
}

// CPU time of the calling thread: what a frame costs apart from waits for the cores,
// which other processes on a busy machine stretch.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

bool glReady() {
  static const std::string error = kes::tools::makeHeadlessGlCurrent();
  return error.empty();
}

void BM_HashOnly(benchmark::State& state) {
  const uint8_t head[12] = {0x80, 7, 0, 0, 0x38, 4, 0, 0, 1, 0, 0, 0};
  const uint8_t tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    uint64_t h = kes::fnv1aBytes(head, sizeof head);
    h = kes::fnv1a("all", h);
    benchmark::DoNotOptimize(kes::fnv1aBytes(tail, sizeof tail, h));
  }
}

void BM_UnchangedFrame(benchmark::State& state) {
  if (!glReady()) return state.SkipWithError("no GL");
  const auto set = read(real1());
  kes::AreaMesh mesh([&set](std::string_view) { return set; });
  mesh.update(true, "all", "", 1920, 1080);
  const long before = kes::test::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(mesh.update(true, "all", "", 1920, 1080));
  const long allocations = kes::test::allocationCount() - before;
  state.counters["allocs"] = double(allocations);
  if (allocations != 0) state.SkipWithError("an unchanged frame allocated");
  mesh.release();
}

// Every iteration changes the output width, so every update rebuilds and uploads.
void rebuild(benchmark::State& state, const std::shared_ptr<const kes::SliceSet>& set, bool eachSlice) {
  if (!glReady()) return state.SkipWithError("no GL");
  kes::AreaMesh mesh([&set](std::string_view) { return set; });
  int width = 1920;
  for (auto _ : state) {
    width ^= 1;
    if (!mesh.update(eachSlice, "all", "", width, 1080)) state.SkipWithError("no rebuild");
  }
  state.counters["areas"] = mesh.areaCount();
  state.counters["vertices"] = double(mesh.vertices().size() / kes::AreaMesh::kFloatsPerVertex);
  mesh.release();
}

void BM_RebuildFullOutput(benchmark::State& s) { rebuild(s, read(real1()), false); }
void BM_RebuildReal1(benchmark::State& s) { rebuild(s, read(real1()), true); }
void BM_Rebuild4095Quads(benchmark::State& s) { rebuild(s, read(quads()), true); }
void BM_RebuildBigMask(benchmark::State& s) { rebuild(s, read(bigMask()), true); }

void readSet(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) benchmark::DoNotOptimize(read(xml));
  state.SetBytesProcessed(int64_t(state.iterations() * xml.size()));
}

void BM_ReadReal1(benchmark::State& s) { readSet(s, real1()); }
void BM_Read4095Quads(benchmark::State& s) { readSet(s, quads()); }
void BM_ReadBigMask(benchmark::State& s) { readSet(s, bigMask()); }

void BM_ClipCircle(benchmark::State& state) {
  const auto pts = outline(circle(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kes::triangulatePolygon(pts));
}

void BM_ClipCirclePlain(benchmark::State& state) {
  const auto pts = outline(circle(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kes::test::referenceEarClipping(pts));
}

void BM_ClipParabola(benchmark::State& state) {
  const auto pts = outline(parabola(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kes::triangulatePolygon(pts));
}

void BM_ClipParabolaPlain(benchmark::State& state) {
  const auto pts = outline(parabola(size_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kes::test::referenceEarClipping(pts));
}

// Frames as the host draws them (watcher tick, mesh update) while the worker reads the
// big mask: the longest frame before the new set shows, and the frame that rebuilds.
void BM_FramesWhileBigMaskLoads(benchmark::State& state) {
  if (!glReady()) return state.SkipWithError("no GL");
  using Clock = std::chrono::steady_clock;
  double longestWait = 0, longestCpu = 0, rebuildMs = 0, rebuildCpu = 0, loadMs = 0, frames = 0;
  for (auto _ : state) {
    kes::test::FakeDocuments docs;
    kes::test::FakeDocuments::write(docs.livePath(), bigMask(), 10);
    kes::SliceWatcher watcher;
    kes::AreaMesh mesh([&watcher](std::string_view setup) { return watcher.pickSet(setup); });
    mesh.update(true, "all", "", 1920, 1080);
    const Clock::time_point start = Clock::now();
    double longest = 0, longestCpuMs = 0;
    int count = 0;
    for (;;) {
      const Clock::time_point t0 = Clock::now();
      const double c0 = threadCpuMs();
      watcher.tick();
      const bool rebuilt = mesh.update(true, "all", "", 1920, 1080);
      const double cpu = threadCpuMs() - c0;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      ++count;
      if (rebuilt) {
        rebuildMs = ms;
        rebuildCpu = cpu;
        loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      longest = std::max(longest, ms);
      longestCpuMs = std::max(longestCpuMs, cpu);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the rest of a 240 Hz frame
    }
    longestWait = longest;
    longestCpu = longestCpuMs;
    frames = count;
    mesh.release();
  }
  state.counters["longest_frame_ms"] = longestWait;
  state.counters["longest_frame_cpu_ms"] = longestCpu;
  state.counters["rebuild_frame_ms"] = rebuildMs;
  state.counters["rebuild_frame_cpu_ms"] = rebuildCpu;
  state.counters["load_ms"] = loadMs;
  state.counters["frames"] = frames;
}

// A small job posted every 5 ms while the watcher reads the parabola mask: the longest
// time one of them waited for the worker, and how long the whole read took.
void BM_JobWaitWhileParabolaLoads(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  static const std::string xml = kes::test::file(kes::test::screen(
      "S", kes::test::polygon("parabola", kes::test::rect(0, 0, 100010, 1.0002e10), parabola(100010))));
  double longestWait = 0, loadMs = 0, jobs = 0;
  for (auto _ : state) {
    kes::test::FakeDocuments docs;
    kes::test::FakeDocuments::write(docs.livePath(), xml, 10);
    kes::SliceWatcher watcher;
    const Clock::time_point start = Clock::now();
    watcher.tick();
    double longest = 0;
    int count = 0;
    while (watcher.busy()) {
      auto ran = std::make_shared<std::atomic<bool>>(false);
      const Clock::time_point posted = Clock::now();
      kes::Worker::instance().post([ran] { ran->store(true); });
      while (!ran->load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
      ++count;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    longestWait = longest;
    jobs = count;
    if (watcher.sets().empty() || watcher.sets()[0]->slices.at(0).triangles.size() != kes::kMaxEars)
      state.SkipWithError("the mask was not read whole");
  }
  state.counters["longest_wait_ms"] = longestWait;
  state.counters["load_ms"] = loadMs;
  state.counters["jobs"] = jobs;
}

BENCHMARK(BM_HashOnly);
BENCHMARK(BM_UnchangedFrame);
BENCHMARK(BM_RebuildFullOutput)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildReal1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild4095Quads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildBigMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReal1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read4095Quads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBigMask)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClipCircle)->Arg(10010)->Arg(100010)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipCirclePlain)->Arg(10010)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipParabola)->Arg(10010)->Arg(100010)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClipParabolaPlain)->Arg(10010)->Arg(100010)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FramesWhileBigMaskLoads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_JobWaitWhileParabolaLoads)->Unit(benchmark::kMillisecond)->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ratio = [&](const char* what, const char* base, const char* label) {
      if (times_.count(what) && times_.count(base) && times_[base] > 0)
        std::printf("%-34s %.2f x %s\n", what, times_[what] / times_[base], label);
    };
    ratio("BM_UnchangedFrame", "BM_HashOnly", "the input hash alone");
    ratio("BM_RebuildReal1", "BM_RebuildFullOutput", "a full-output rebuild");
    ratio("BM_Rebuild4095Quads", "BM_RebuildFullOutput", "a full-output rebuild");
    ratio("BM_ClipCirclePlain/10010", "BM_ClipCircle/10010", "the clipping used (same triangles)");
    ratio("BM_ClipParabolaPlain/100010/iterations:1", "BM_ClipParabola/100010/iterations:1",
          "the clipping used (same triangles)");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
