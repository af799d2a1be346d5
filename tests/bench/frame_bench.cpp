// Cost of kes::Base's own frame path (entry layer, required inputs, clock, framebuffer
// binds, state reset) around an empty render, against a bare reset as the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "frame/base.h"
#include "frame/gl_state.h"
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
  for (auto _ : state) benchmark::DoNotOptimize(plugin.ProcessOpenGL(&frame));
  glFinish();
  plugin.DeInitGL();
}
BENCHMARK(BM_BaseFrame);

}  // namespace

BENCHMARK_MAIN();
