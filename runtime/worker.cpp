#include "runtime/worker.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/platform.h"

namespace kes {

struct Worker::Lane {
  std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<Job> queue;  // fixed blocks: a backlog never moves stored jobs
  bool running = false;   // a job is under way
  bool closing = false;   // the process is exiting: no job starts any more
  bool ended = false;     // run() has returned
  std::thread thread;

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !queue.empty() || closing; });
        if (closing) break;
        job = std::move(queue.front());
        queue.pop_front();
        running = true;
      }
      // An escaping exception (memory exhausted) would end this thread and with it the
      // host process; the job's client sees no result instead.
      try {
        job();
      } catch (...) {
      }
      // Whatever the job captured is released here, on this thread, before the next one.
      job = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
      }
      idle.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    idle.notify_all();
  }

  // At exit the library's statics (font catalogue, loaded fonts) are destroyed while
  // this thread may still be in a job that reads them: let that job finish first, start
  // no other, and let the thread end. A thread still alive at exit keeps the dynamic TLS
  // blocks it touched in our library, which the leak checker's tracer (GCC 12's) can
  // misread and crash on. Bounded, so a stuck job cannot hang the host's exit: such a
  // thread is left to the process's end.
  void close() {
    std::unique_lock<std::mutex> lock(mutex);
    closing = true;
    wake.notify_all();
    if (!idle.wait_for(lock, std::chrono::seconds(5), [this] { return ended; })) {
      thread.detach();
      return;
    }
    lock.unlock();
    thread.join();
  }
};

Worker& Worker::instance() {
  // Heap-allocated and never freed: a thread cut short at exit may still use the lane
  // until the process ends, so no exit handler may destroy it.
  static Worker* const worker = [] {
    // The thread runs code of this library until the process ends, so a host that frees
    // the library must not unmap it: from here on it stays loaded.
    platform::pinOwnModule();
    auto* lane = new Lane();
    lane->thread = std::thread([lane] { lane->run(); });
    // Exit handlers run while the worker is still going, except those of a Windows DLL,
    // which run after Windows has ended every other thread (there a job cut short would
    // leave close() waiting): the thread is never joined there, and its lane never freed.
    // Registered after the catalogue's first use (the prototype builds it), so it runs
    // before the catalogue is destroyed.
    if (!platform::insideWindowsDll()) {
      static Lane* const exiting = lane;
      std::atexit([] { exiting->close(); });
    }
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
