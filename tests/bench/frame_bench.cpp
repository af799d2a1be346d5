// Cost of kes::Base's own frame path (entry layer, required inputs, clock, framebuffer
// binds, state reset) around an empty render, against a bare reset as the baseline in
// the same run (CPU time), and the heap allocations a frame makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frame/base.h"
#include "frame/gl_state.h"
#include "tests/support/alloc_counter.h"
#include "tools/headless_gl.h"

namespace {

using namespace kes::ffgl;

class Empty : public kes::Base {
 protected:
  bool setupGL() override { return true; }
  void releaseGL() override {}
  void render(const ProcessOpenGLStruct&) override {}
  int requiredInputs() const override { return 1; }
};

void requireGl() {
  const std::string error = kes::tools::makeHeadlessGlCurrent();
  if (!error.empty()) {
    std::fprintf(stderr, "no GL: %s\n", error.c_str());
    std::exit(1);
  }
}

void BM_StateResetOnly(benchmark::State& state) {
  requireGl();
  for (auto _ : state) kes::resetGLState(0, 0, 0, 320, 180, 7);
  glFinish();
}
BENCHMARK(BM_StateResetOnly);

void BM_BaseFrame(benchmark::State& state) {
  requireGl();
  Empty plugin;
  FFGLViewportStruct viewport{0, 0, 320, 180};
  if (plugin.InitGL(&viewport) != FF_SUCCESS) std::exit(1);
  FFGLTextureStruct texture{320, 180, 320, 180, 0};
  FFGLTextureStruct* inputs[] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, 0};
  // Warm: the first frames post the slice watcher's first scan.
  for (int i = 0; i < 3; ++i) plugin.ProcessOpenGL(&frame);
  const long before = kes::test::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(plugin.ProcessOpenGL(&frame));
  state.counters["allocs/frame"] = benchmark::Counter(
      double(kes::test::allocationCount() - before), benchmark::Counter::kAvgIterations);
  glFinish();
  plugin.DeInitGL();
}
BENCHMARK(BM_BaseFrame);

// Keeps each run's CPU time per iteration, for the ratio printed at the end.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto frame = reporter.cpu.find("BM_BaseFrame");
  const auto reset = reporter.cpu.find("BM_StateResetOnly");
  if (frame != reporter.cpu.end() && reset != reporter.cpu.end() && reset->second > 0)
    std::printf("frame path / bare state reset (CPU time): %.2f\n", frame->second / reset->second);
  benchmark::Shutdown();
  return 0;
}
