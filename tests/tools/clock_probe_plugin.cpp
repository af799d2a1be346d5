// A source plug-in whose whole frame says what its clock did: red and green carry the
// summed frame steps in milliseconds, blue turns 255 once a background thread started
// by the first frame has slept "Delay" milliseconds (a stand-in for a strip build), and
// the instance says it has settled from the frame that shows it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

#include "frame/base.h"

namespace {

class ClockProbe : public kes::Base {
 public:
  ClockProbe() { delay_ = addInt("Delay", 0, 0, 5000); }
  ~ClockProbe() override {
    if (late_.joinable()) late_.join();
  }
  bool Settled() const override { return shown_; }

 protected:
  bool setupGL() override { return true; }
  void releaseGL() override {}
  void render(const kes::ffgl::ProcessOpenGLStruct&) override {
    if (!late_.joinable()) {
      const auto ms = std::chrono::milliseconds(int(value(delay_)));
      late_ = std::thread([this, ms] {
        std::this_thread::sleep_for(ms);
        ready_ = true;
      });
    }
    elapsed_ += deltaTime;
    const long ms = std::lround(elapsed_ * 1000.0);
    const bool ready = ready_;
    glClearColor(float(ms & 255) / 255.0f, float((ms >> 8) & 255) / 255.0f, ready ? 1.0f : 0.0f,
                 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    shown_ = ready;
  }

 private:
  int delay_ = 0;
  double elapsed_ = 0;
  std::atomic<bool> ready_{false};
  bool shown_ = false;
  std::thread late_;
};

kes::ffgl::FFResult create(kes::ffgl::CFFGLPlugin** instance) {
  *instance = new (std::nothrow) ClockProbe;
  return *instance ? kes::ffgl::FF_SUCCESS : kes::ffgl::FF_FAIL;
}

const kes::ffgl::CFFGLPluginInfo info(create, "KCLK", "Kes Clock Probe", 2, 1, 1, 0,
                                      kes::ffgl::FF_SOURCE, "Clock probe for the preview tests.",
                                      "Kestrune test suite");

}  // namespace
