// Driving a Wordloop instance in-process the way a host does, on the headless context,
// with a clock the test moves.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "scroller/wordloop.h"
#include "tests/support/gl_context.h"

namespace kes::test {

inline double& fakeNow() {
  static double now = 0;
  return now;
}
inline double fakeClock() { return fakeNow(); }

class TestWordloop : public Wordloop {
 public:
  explicit TestWordloop(Variant v) : Wordloop(v) { clockSource = fakeClock; }
  using Base::deltaTime;
};

// One instance on its own render target; parameters by name.
class Rig {
 public:
  Rig(Variant variant, int width, int height)
      : target(width, height), plugin(std::make_unique<TestWordloop>(variant)) {
    const ffgl::FFGLViewportStruct vp{0, 0, uint32_t(width), uint32_t(height)};
    initResult = plugin->InitGL(&vp);
    input.Width = input.HardwareWidth = uint32_t(width);
    input.Height = input.HardwareHeight = uint32_t(height);
    input.Handle = 0;
  }
  ~Rig() {
    plugin->DeInitGL();
  }

  int index(const std::string& name) const {
    for (int i = 0; i < plugin->paramCount(); ++i)
      if (plugin->paramSpec(i).name == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
  }
  void set(const std::string& name, float value) {
    plugin->SetFloatParameter(uint32_t(index(name)), value);
  }
  void setText(const std::string& name, const std::string& text) {
    plugin->SetTextParameter(uint32_t(index(name)), text.c_str());
  }
  // Option by label.
  void choose(const std::string& name, const std::string& label) {
    const ParamSpec& spec = plugin->paramSpec(index(name));
    for (size_t i = 0; i < spec.options.size(); ++i)
      if (spec.options[i] == label) return set(name, float(i));
    ADD_FAILURE() << name << " has no label " << label;
  }

  // One frame `dt` seconds after the previous one.
  bool frame(double dt = 1.0 / 60) {
    fakeNow() += dt;
    ffgl::FFGLTextureStruct* inputs[1] = {&input};
    ffgl::ProcessOpenGLStruct gl{};
    gl.numInputTextures = input.Handle ? 1 : 0;
    gl.inputTextures = input.Handle ? inputs : nullptr;
    gl.HostFBO = target.framebuffer();
    return plugin->ProcessOpenGL(&gl) == ffgl::FF_SUCCESS;
  }
  // Frames (without moving the clock much) until the background work shows up.
  template <typename Ready>
  bool frameUntil(Ready ready, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frame(0.0);
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool waitForText() {
    return frameUntil([&] { return plugin->text().textureId() != 0 && !plugin->text().busy(); });
  }

  RenderTarget target;
  std::unique_ptr<TestWordloop> plugin;
  ffgl::FFGLTextureStruct input{};
  ffgl::FFResult initResult = ffgl::FF_FAIL;
};

}  // namespace kes::test
