// Parameters set on the host's thread while the render thread reads them and takes
// events: no data race, and no raise lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frame/base.h"

namespace {

using kes::ffgl::FF_SUCCESS;
using kes::ffgl::FFUInt32;

class Params : public kes::Base {
 public:
  Params() {
    level = addFloat("Level", 0, 0, 1000000);
    reset = addEvent("Reset");
  }
  int level = 0, reset = 0;

 protected:
  bool setupGL() override { return true; }
  void releaseGL() override {}
  void render(const kes::ffgl::ProcessOpenGLStruct&) override {}
};

TEST(ParamThreads, HostSetsWhileTheRenderThreadReadsAndTakes) {
  Params p;
  constexpr int kFreeRaises = 2000;  // as fast as the host can send them
  constexpr int kPacedRaises = 300;  // each sent after the previous one was taken
  std::atomic<int> taken{0};
  std::atomic<bool> hostDone{false};
  std::atomic<bool> timedOut{false};
  float lastSeen = -1;
  bool wentBack = false;

  std::thread render([&] {
    while (!hostDone.load()) {
      const float seen = p.value(p.level);
      if (seen < lastSeen) wentBack = true;
      lastSeen = seen;
      if (p.takeEvent(p.reset)) taken.fetch_add(1);
    }
    if (p.takeEvent(p.reset)) taken.fetch_add(1);
  });

  int sent = 0;
  auto raise = [&] {
    ++sent;
    EXPECT_EQ(p.SetFloatParameter(FFUInt32(p.level), float(sent)), FF_SUCCESS);
    EXPECT_EQ(p.SetFloatParameter(FFUInt32(p.reset), 0.0f), FF_SUCCESS);
    EXPECT_EQ(p.SetFloatParameter(FFUInt32(p.reset), 1.0f), FF_SUCCESS);
  };
  for (int i = 0; i < kFreeRaises; ++i) raise();
  // Let the render thread drain what the fast raises left, then count from there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.value(p.level) != float(sent)) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int base = taken.load();
  for (int i = 0; i < kPacedRaises && !timedOut; ++i) {
    raise();
    while (taken.load() < base + i + 1 && !timedOut) {
      if (std::chrono::steady_clock::now() > deadline) timedOut = true;
      std::this_thread::yield();
    }
  }
  hostDone = true;
  render.join();
  EXPECT_FALSE(timedOut) << "a raise was never taken";
  EXPECT_EQ(taken.load() - base, kPacedRaises);
  EXPECT_LE(base, kFreeRaises) << "each raise is taken at most once";
  EXPECT_FALSE(wentBack) << "values arrive in the order the host sent them";
  EXPECT_FALSE(p.takeEvent(p.reset));
}

}  // namespace
