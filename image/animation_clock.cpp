#include "image/animation_clock.h"

#include <cstddef>

namespace kes {
namespace {

double dueAfter(const std::vector<int32_t>& delays, int32_t index) {
  const int32_t d = delays[static_cast<size_t>(index)];
  return d <= AnimationClock::kMinDelayMs ? AnimationClock::kMinDelayMs : d;
}

}  // namespace

bool AnimationClock::advance(const std::vector<int32_t>& delays, double elapsedSeconds) {
  const int32_t count = static_cast<int32_t>(delays.size());
  if (count < 2) return false;
  if (frameIndex < 0 || frameIndex >= count) restart();
  frameClock += elapsedSeconds * 1000.0;
  // A frame that is not yet due keeps its time however long its delay: a frame of 3 s is
  // shown for 3 s, not held until a stall resets its clock.
  double due = dueAfter(delays, frameIndex);
  if (frameClock < due) return false;
  int advanced = 0;
  do {
    frameIndex = (frameIndex + 1) % count;
    frameClock -= due;
    due = dueAfter(delays, frameIndex);
    ++advanced;
  } while (frameClock >= due && advanced < kMaxFramesPerStep);
  if (frameClock > kMaxCarryMs) frameClock = 0;
  return true;
}

}  // namespace kes
