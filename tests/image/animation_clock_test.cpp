/*
 * Drives AnimationClock::advance with frame delays in milliseconds and steps in seconds, checking
 * the current frame and whether each step changed it. The cases fix a 20 ms floor on delays, at
 * most eight frames per step, dropping of leftover time above 2000 ms, full display of frames
 * longer than two seconds, and restart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/animation_clock.h"

namespace kes {
namespace {

struct Step {
  double seconds;
  int frameAfter;
  bool changed;
};

// All steps run on one fresh clock, so each expectation depends on the time left over by the steps
// before it.
void play(const std::vector<int32_t>& delays, const std::vector<Step>& steps, const char* name) {
  AnimationClock clock;
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool changed = clock.advance(delays, steps[i].seconds);
    EXPECT_EQ(changed, steps[i].changed) << name << ", step " << i;
    EXPECT_EQ(clock.frameIndex, steps[i].frameAfter) << name << ", step " << i;
  }
}

TEST(AnimationClock, FramesChangeWhenTheirDelayHasPassed) {
  // Traced: 0.05 s leaves frame 0 at 50 ms; another 0.05 s reaches 100 ms and moves to frame 1;
  // 0.099 plus 0.001 reaches frame 2; a further 0.1 s wraps back to 0.
  play({100, 100, 100}, {{0.05, 0, false}, {0.05, 1, true}, {0.099, 1, false}, {0.001, 2, true},
                         {0.1, 0, true}},
       "100 ms frames");
  // Delays of 20 ms or less all count as 20 ms.
  play({0, 10, 20, 30}, {{0.019, 0, false}, {0.001, 1, true}, {0.02, 2, true}, {0.02, 3, true},
                         {0.029, 3, false}, {0.001, 0, true}},
       "short delays");
  // The plug-in caps its step at 0.1 s, so a 0.5 s hitch arrives as 0.1 s: one frame.
  play({100, 100, 100, 100}, {{0.1, 1, true}, {0.1, 2, true}}, "hitch");
  // A single frame never animates.
  play({100}, {{5.0, 0, false}}, "still");
}

TEST(AnimationClock, AStepPassesAtMostEightFramesAndALongStallIsForgotten) {
  AnimationClock clock;
  const std::vector<int32_t> delays(10, 20);
  EXPECT_TRUE(clock.advance(delays, 1.0));  // 50 frames due, 8 taken
  EXPECT_EQ(clock.frameIndex, 8);
  EXPECT_DOUBLE_EQ(clock.frameClock, 1000.0 - 8 * 20);  // the rest carries over
  EXPECT_TRUE(clock.advance(delays, 0.0));
  EXPECT_EQ(clock.frameIndex, 6);  // (8 + 8) mod 10

  AnimationClock stalled;
  // 3000 ms are due; eight frames use 160 ms, and the 2840 ms left exceed 2000, so they are
  // dropped.
  EXPECT_TRUE(stalled.advance(delays, 3.0));
  EXPECT_EQ(stalled.frameIndex, 8);
  EXPECT_EQ(stalled.frameClock, 0.0) << "more than 2000 ms left over is dropped";
}

TEST(AnimationClock, FramesLongerThanTwoSecondsAreShownForTheirWholeDelay) {
  AnimationClock clock;
  const std::vector<int32_t> delays = {3000, 100};
  for (int i = 0; i < 29; ++i) ASSERT_FALSE(clock.advance(delays, 0.1)) << "step " << i;
  EXPECT_EQ(clock.frameIndex, 0);
  EXPECT_TRUE(clock.advance(delays, 0.1001));
  EXPECT_EQ(clock.frameIndex, 1);
}

TEST(AnimationClock, RestartGoesBackToTheFirstFrame) {
  AnimationClock clock;
  const std::vector<int32_t> delays = {50, 50, 50};
  // 0.12 s over 50 ms delays passes two frames and leaves 20 ms; the 0.049 s step below shows that
  // restart discards it.
  clock.advance(delays, 0.12);
  EXPECT_EQ(clock.frameIndex, 2);
  clock.restart();
  EXPECT_EQ(clock.frameIndex, 0);
  EXPECT_FALSE(clock.advance(delays, 0.049));
  EXPECT_TRUE(clock.advance(delays, 0.001));
  EXPECT_EQ(clock.frameIndex, 1);
}

}  // namespace
}  // namespace kes
