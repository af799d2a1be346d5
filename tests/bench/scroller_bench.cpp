// Frame cost of the scroller at 1920x1080 on the headless context, against one textured
// full-screen pass (the output pass copying the input) measured in the same run. Frames
// of the three kinds are interleaved so a slow moment of the machine hits all of them.
// Also the CPU time of the render hook itself on the calling thread.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/base.h"
#include "scroller/wordloop.h"
#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace {

using namespace kes;
using ffgl::FFGLTextureStruct;
using ffgl::FFGLViewportStruct;
using ffgl::ProcessOpenGLStruct;

int kW = 1920, kH = 1080;

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double threadCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double fakeTime = 0;
double fakeClock() { return fakeTime; }

// The baseline: one textured full-screen pass, nothing else.
class CopyPass : public Base {
 public:
  CopyPass() { clockSource = fakeClock; }

 protected:
  bool setupGL() override { return true; }
  void releaseGL() override {}
  void render(const ProcessOpenGLStruct& gl) override { drawInput(gl.inputTextures[0], 0); }
  int requiredInputs() const override { return 1; }
};

class BenchWordloop : public Wordloop {
 public:
  BenchWordloop() : Wordloop(Variant::Effect) { clockSource = fakeClock; }
  void set(const std::string& name, float v) {
    for (int i = 0; i < paramCount(); ++i)
      if (paramSpec(i).name == name) SetFloatParameter(uint32_t(i), v);
  }
  void setText(const std::string& name, const std::string& v) {
    for (int i = 0; i < paramCount(); ++i)
      if (paramSpec(i).name == name) SetTextParameter(uint32_t(i), v.c_str());
  }
};

struct Sample {
  std::vector<double> wall, cpu;
  double median(std::vector<double> v) const {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  if (argc > 3) kW = std::max(16, std::atoi(argv[2])), kH = std::max(16, std::atoi(argv[3]));
  const std::string error = tools::makeHeadlessGlCurrent();
  if (!error.empty()) {
    std::fprintf(stderr, "no GL: %s\n", error.c_str());
    return 1;
  }
  test::RenderTarget target(kW, kH);
  const tools::Picture pattern = tools::testPattern(kW, kH);
  GLuint input = 0;
  glGenTextures(1, &input);
  glBindTexture(GL_TEXTURE_2D, input);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, pattern.rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  FFGLTextureStruct texture{uint32_t(kW), uint32_t(kH), uint32_t(kW), uint32_t(kH), input};
  FFGLTextureStruct* inputs[] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, target.framebuffer()};
  const FFGLViewportStruct viewport{0, 0, uint32_t(kW), uint32_t(kH)};

  CopyPass copy;
  BenchWordloop defaults, worst;
  for (Base* p : {static_cast<Base*>(&copy), static_cast<Base*>(&defaults), static_cast<Base*>(&worst)})
    if (p->InitGL(&viewport) != ffgl::FF_SUCCESS) return 1;
  worst.set("Outline", 0.1f);
  worst.set("Content Spin", 90.0f);
  worst.set("Gap", 0.0f);
  worst.set("Repeat Gap", 0.0f);
  worst.set("Repeat", 3.0f);
  worst.set("Blend", 2.0f);  // "Image In Text"
  worst.set("Use Video", 1.0f);
  // Wait for both strips (the worker builds them), drawing as a host would.
  const double give = wallNow() + 30;
  while ((defaults.text().textureId() == 0 || worst.text().textureId() == 0 ||
          defaults.text().busy() || worst.text().busy()) && wallNow() < give) {
    defaults.ProcessOpenGL(&frame);
    worst.ProcessOpenGL(&frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (defaults.text().textureId() == 0) {
    std::fprintf(stderr, "the strip never arrived\n");
    return 1;
  }

  Sample s[3];
  Base* plugins[3] = {&copy, &defaults, &worst};
  for (int f = 0; f < frames + 2; ++f) {
    for (int k = 0; k < 3; ++k) {
      fakeTime += 1.0 / 60;
      glFinish();
      const double w0 = wallNow(), c0 = threadCpuNow();
      plugins[k]->ProcessOpenGL(&frame);
      const double c1 = threadCpuNow();
      glFinish();
      const double w1 = wallNow();
      if (f >= 2) {  // the first frames warm caches and compile shader variants
        s[k].wall.push_back(w1 - w0);
        s[k].cpu.push_back(c1 - c0);
      }
    }
  }
  const char* names[3] = {"textured full-screen pass", "scroller, defaults", "scroller, worst case"};
  const double base = s[0].median(s[0].wall);
  std::printf("%d frames each at %dx%d, interleaved; median per frame\n", frames, kW, kH);
  for (int k = 0; k < 3; ++k)
    std::printf("  %-28s %8.2f ms wall (x%.2f of the pass)   %7.1f us CPU in the call\n", names[k],
                s[k].median(s[k].wall) * 1e3, s[k].median(s[k].wall) / base,
                s[k].median(s[k].cpu) * 1e6);

  // The render hook alone: the same frame without waiting for the rasteriser.
  Sample hook;
  for (int f = 0; f < 200; ++f) {
    fakeTime += 1.0 / 60;
    const double c0 = threadCpuNow();
    defaults.ProcessOpenGL(&frame);
    hook.cpu.push_back(threadCpuNow() - c0);
    if (f % 8 == 7) glFinish();
  }
  std::printf("  render call CPU time, steady frame at defaults: median %.1f us\n",
              hook.median(hook.cpu) * 1e6);
  for (Base* p : plugins) p->DeInitGL();
  glDeleteTextures(1, &input);
  return 0;
}
