// Timing of an animated picture: which frame is on screen and how long it has been there.
// Pure arithmetic, stepped by the render thread's frame time.
#pragma once

#include <cstdint>
#include <vector>

namespace kes {

struct AnimationClock {
  int32_t frameIndex = 0;
  double frameClock = 0;  // milliseconds spent on the current frame

  void restart() {
    frameIndex = 0;
    frameClock = 0;
  }

  // Adds the elapsed time and moves on by at most kMaxFramesPerStep frames. True when the
  // frame on screen changed and must be shown anew.
  bool advance(const std::vector<int32_t>& delays, double elapsedSeconds);

  // A frame is shown for its delay, but never less than this.
  static constexpr int32_t kMinDelayMs = 20;
  static constexpr int kMaxFramesPerStep = 8;
  // After a stall the animation picks up from where it is rather than racing to catch up.
  static constexpr double kMaxCarryMs = 2000;
};

}  // namespace kes
