#include "runtime/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/platform.h"

namespace kes {

struct Worker::Lane {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;  // fixed blocks: a backlog never moves stored jobs

  [[noreturn]] void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !queue.empty(); });
        job = std::move(queue.front());
        queue.pop_front();
      }
      // An escaping exception (memory exhausted) would end this thread and with it the
      // host process; the job's client sees no result instead.
      try {
        job();
      } catch (...) {
      }
      // Whatever the job captured is released here, on this thread, before the next one.
      job = nullptr;
    }
  }
};

Worker& Worker::instance() {
  // Heap-allocated and never freed: a detached thread keeps using the lane until the
  // process ends, so no exit handler may destroy it.
  static Worker* const worker = [] {
    // The thread runs code of this library until the process ends, so a host that frees
    // the library must not unmap it: from here on it stays loaded.
    platform::pinOwnModule();
    auto* lane = new Lane();
    std::thread([lane] { lane->run(); }).detach();
    return new Worker(lane);
  }();
  return *worker;
}

void Worker::post(Job job) {
  {
    std::lock_guard<std::mutex> lock(lane_->mutex);
    lane_->queue.push_back(std::move(job));
  }
  lane_->wake.notify_one();
}

}  // namespace kes
