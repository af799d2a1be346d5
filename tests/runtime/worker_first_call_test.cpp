// The first calls to the worker come from eight threads at once. In a program of its
// own, so that no earlier test has created the worker already.
#include "runtime/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Collects what jobs report and lets the test wait for a given count.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  std::set<std::thread::id> threads;

  void add(int id) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(id);
      threads.insert(std::this_thread::get_id());
    }
    changed.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= count; });
  }
};

TEST(Worker, ConcurrentFirstCallsAndPostersShareOneLane) {
  std::vector<kes::Worker*> seen(8, nullptr);
  auto journal = std::make_shared<Journal>();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      seen[t] = &kes::Worker::instance();
      for (int i = 0; i < 10; ++i) seen[t]->post([journal, t, i] { journal->add(t * 100 + i); });
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  for (auto* w : seen) EXPECT_EQ(w, seen[0]);
  ASSERT_TRUE(journal->waitFor(80));
  std::lock_guard<std::mutex> lock(journal->mutex);
  EXPECT_EQ(journal->threads.size(), 1u);
  // Each poster's own jobs keep their order.
  for (int t = 0; t < 8; ++t) {
    int last = -1;
    for (int v : journal->order)
      if (v / 100 == t) {
        EXPECT_GT(v % 100, last);
        last = v % 100;
      }
  }
}

}  // namespace
