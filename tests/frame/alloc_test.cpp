// The frame path of kes::Base allocates nothing once running: every heap allocation in
// this program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "tests/support/alloc_counter.h"
#include "frame/base.h"
#include "slices/slice_watcher.h"
#include "tests/support/gl_context.h"

namespace {

using namespace kes::ffgl;

// One instant: the slice watcher's first rescan is the only one while counting.
double frozenClock() { return 500.0; }

class Drawing : public kes::Base {
 public:
  Drawing() {
    clockSource = frozenClock;
    addFloat("Level", 0.5f, 0, 1);
    addText("Text", "words");
  }

 protected:
  bool setupGL() override { return true; }
  void releaseGL() override {}
  void render(const ProcessOpenGLStruct& gl) override {
    // What a plug-in does every frame: read parameters, run the output pass.
    benchmarkSink += value(0) + float(takeEvent(0));
    drawInput(gl.inputTextures[0], 0);
  }
  int requiredInputs() const override { return 1; }

 public:
  float benchmarkSink = 0;
};

// Kept where the compiler must assume it is read, so no allocation is optimised away.
void* volatile sink = nullptr;

struct alignas(64) Wide {
  char bytes[64];
};

TEST(FrameAllocations, CounterSeesEveryForm) {
  // Without this, a counter that misses a form would make every "nothing" pass.
  struct Form {
    const char* label;
    void (*allocate)();
  };
  const Form forms[] = {
      {"new", [] { delete static_cast<int*>(sink = new int(1)); }},
      {"new[]", [] { delete[] static_cast<int*>(sink = new int[8]); }},
      {"nothrow new", [] { delete static_cast<int*>(sink = new (std::nothrow) int(1)); }},
      {"aligned new", [] { delete static_cast<Wide*>(sink = new Wide()); }},
      {"aligned new[]", [] { delete[] static_cast<Wide*>(sink = new Wide[2]); }},
      {"vector", [] {
         std::vector<int> v(100);
         sink = v.data();
       }},
      {"malloc", [] { std::free(sink = std::malloc(32)); }},
      {"calloc", [] { std::free(sink = std::calloc(4, 8)); }},
      {"realloc", [] { std::free(sink = std::realloc(nullptr, 48)); }},
  };
  for (const Form& form : forms) {
    const long before = kes::test::allocationCount();
    form.allocate();
    EXPECT_EQ(kes::test::allocationCount() - before, 1) << form.label;
  }
  // Aligned memory is aligned, and freed by the matching delete.
  Wide* wide = new Wide();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  delete wide;
}

TEST(FrameAllocations, SteadyFramesAllocateNothing) {
  KES_REQUIRE_GL();
  kes::test::RenderTarget target(64, 36);
  Drawing plugin;
  FFGLViewportStruct viewport{0, 0, 64, 36};
  ASSERT_EQ(plugin.InitGL(&viewport), FF_SUCCESS);
  FFGLTextureStruct texture{64, 36, 64, 36, target.texture()};
  kes::test::RenderTarget host(64, 36);
  FFGLTextureStruct* inputs[] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, host.framebuffer()};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(plugin.ProcessOpenGL(&frame), FF_SUCCESS);
  // The rescan the first frame posted allocates on the worker; let it finish first.
  for (int i = 0; i < 2000 && kes::SliceWatcher::instance().busy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(kes::SliceWatcher::instance().busy());
  const long before = kes::test::allocationCount();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(plugin.ProcessOpenGL(&frame), FF_SUCCESS);
  EXPECT_EQ(kes::test::allocationCount() - before, 0);
  plugin.DeInitGL();
}

}  // namespace
