// The frame path of kes::Base allocates nothing once running: every operator new in
// this program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(FrameAllocations, CounterSeesEveryNew) {
  // Without this, a counter that is not linked in would make every "nothing" pass.
  const long before = kes::test::allocationCount();
  std::vector<int> probe(100);
  EXPECT_GE(kes::test::allocationCount() - before, 1);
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
