/*
 * Seconds on a steady clock, counted from a static origin that is fixed at the first call.
 */
#include "runtime/clock.h"

#include <chrono>

namespace kes {

double nowSeconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point origin = Clock::now();
  return std::chrono::duration<double>(Clock::now() - origin).count();
}

}  // namespace kes
