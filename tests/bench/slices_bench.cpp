// Slice reader and watcher costs: reading real-7.xml (971 kB) and a synthetic file at
// the 64 MiB read limit, each against a plain byte scan of the same text; and the
// per-frame tick when no scan is due, against the clock read it contains, with a
// count of heap allocations (goal: none).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tests/support/alloc_counter.h"
#include "runtime/clock.h"
#include "runtime/platform.h"
#include "runtime/worker.h"
#include "slices/slice_set.h"
#include "slices/slice_watcher.h"

namespace {

std::string readFixture(const char* name) {
  std::vector<uint8_t> bytes;
  const std::string path = std::string(KES_BENCH_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name;
  if (!kes::platform::readFile(path, bytes, kes::kMaxSliceFileBytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::string(bytes.begin(), bytes.end());
}

// The screens of real-1.xml repeated up to just under the read limit: the same mix
// of parameters, polygons and disabled screens as a real file, only more of it.
const std::string& synthetic() {
  static const std::string text = [] {
    const std::string real = readFixture("real-1.xml");
    const size_t open = real.find("<screens>") + 9;
    const size_t close = real.find("</screens>");
    const std::string head = real.substr(0, open), body = real.substr(open, close - open), tail = real.substr(close);
    std::string out = head;
    while (out.size() + body.size() + tail.size() < kes::kMaxSliceFileBytes) out += body;
    return out + tail;
  }();
  return text;
}

const std::string& real7() {
  static const std::string text = readFixture("real-7.xml");
  return text;
}

void scanBytes(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    size_t tags = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '<', text.data() + text.size() - p)));
         ++p)
      ++tags;
    benchmark::DoNotOptimize(tags);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void readSet(benchmark::State& state, const std::string& text) {
  size_t slices = 0;
  for (auto _ : state) {
    kes::SliceSet set;
    kes::readSliceSet(text, set);
    slices = set.slices.size();
    benchmark::DoNotOptimize(set.contentHash.load());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["slices"] = static_cast<double>(slices);
  state.counters["MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}

void BM_ScanReal7(benchmark::State& s) { scanBytes(s, real7()); }
void BM_ReadReal7(benchmark::State& s) { readSet(s, real7()); }
void BM_Scan64MiB(benchmark::State& s) { scanBytes(s, synthetic()); }
void BM_Read64MiB(benchmark::State& s) { readSet(s, synthetic()); }

void BM_Clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kes::nowSeconds());
}

// A watcher that has just scanned: every tick in the loop finds no scan due.
void BM_TickNoScanDue(benchmark::State& state) {
  kes::SliceWatcher watcher;
  const double start = kes::nowSeconds();
  watcher.tick(start);
  while (watcher.busy()) {
  }
  const long before = kes::test::allocationCount();
  for (auto _ : state) watcher.tick(start + 0.5);
  const long allocations = kes::test::allocationCount() - before;
  state.counters["allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("tick allocated");
}

BENCHMARK(BM_ScanReal7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadReal7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scan64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Read64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Clock);
BENCHMARK(BM_TickNoScanDue);

// Console output plus the ratios against each baseline at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ratio = [&](const char* what, const char* base, const char* label) {
      if (times_.count(what) && times_.count(base) && times_[base] > 0)
        std::printf("%-34s %.2f x %s\n", what, times_[what] / times_[base], label);
    };
    ratio("BM_ReadReal7", "BM_ScanReal7", "a byte scan of the same text");
    ratio("BM_Read64MiB/iterations:3", "BM_Scan64MiB/iterations:3", "a byte scan of the same text");
    ratio("BM_TickNoScanDue", "BM_Clock", "one clock read");
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.0f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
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
