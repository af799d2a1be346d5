// kes::Worker: the one background thread per loaded library that runs slow work
// (strip builds, picture decodes, slice rescans) off the host's render thread.
#pragma once

#include <functional>

namespace kes {

class Worker {
 public:
  // A job carries its own inputs (copies plus shared hand-over state), so it stays
  // valid after the instance that posted it is gone.
  using Job = std::function<void()>;

  // The process-wide worker, created on first call; never destroyed.
  static Worker& instance();

  // Queues the job behind every earlier one and returns at once.
  void post(Job job);

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

 private:
  struct Lane;
  explicit Worker(Lane* lane) : lane_(lane) {}
  Lane* lane_;
};

}  // namespace kes
