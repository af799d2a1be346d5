/*
 * These tests check the shared worker instance: jobs passed to post run one at a time, in posting
 * order, on a single thread that is not the caller. A job posted while another is running waits
 * for it. A job that throws does not stop the ones after it. A job's captured values are released
 * once it has run. Journal records each job's id and thread under its mutex and lets the test wait
 * for a count. Jobs hold the journal through a shared_ptr, so it outlives the test body if a job
 * finishes late.
 */
#include "runtime/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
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
  // Gives up after 20 seconds and returns false, so a stuck lane fails the assert instead of
  // hanging the test.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= count; });
  }
};

TEST(Worker, RunsJobsInPostingOrderOnOneThreadOffTheCaller) {
  auto journal = std::make_shared<Journal>();
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto& worker = kes::Worker::instance();
  for (int id = 0; id < 50; ++id) {
    worker.post([journal, id, &running, &overlapped] {
      // fetch_add returning nonzero means another job was still inside its body, that is, two jobs
      // overlapped.
      if (running.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      // Last touch of the test's stack: once the final add lands, the test may return.
      running.fetch_sub(1);
      journal->add(id);
    });
  }
  ASSERT_TRUE(journal->waitFor(50));
  std::lock_guard<std::mutex> lock(journal->mutex);
  for (int id = 0; id < 50; ++id) EXPECT_EQ(journal->order[id], id);
  EXPECT_EQ(journal->threads.size(), 1u);
  // No job may run on the test's own thread.
  EXPECT_EQ(journal->threads.count(std::this_thread::get_id()), 0u);
  EXPECT_FALSE(overlapped);
}

TEST(Worker, JobPostedDuringARunningJobWaitsForIt) {
  auto journal = std::make_shared<Journal>();
  std::mutex gate;
  // The gate is held before the first job is posted, so that job blocks inside its body until the
  // test unlocks.
  std::unique_lock<std::mutex> hold(gate);
  std::atomic<bool> started{false};
  auto& worker = kes::Worker::instance();
  worker.post([journal, &gate, &started] {
    started = true;
    std::lock_guard<std::mutex> wait(gate);  // blocks until the test lets go
    journal->add(1);
  });
  while (!started) std::this_thread::yield();
  // Posted only once the first job has started, so it is certain to queue behind a running job.
  worker.post([journal] { journal->add(2); });
  // 50 ms gives a second lane time to run job 2 if one existed. An empty order here does not prove
  // the rule, but a non-empty one breaks it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(journal->mutex);
    EXPECT_TRUE(journal->order.empty()) << "second job ran while the first was running";
  }
  hold.unlock();
  ASSERT_TRUE(journal->waitFor(2));
  std::lock_guard<std::mutex> lock(journal->mutex);
  EXPECT_EQ(journal->order, (std::vector<int>{1, 2}));
}

TEST(Worker, AJobThatThrowsDoesNotStopTheLane) {
  auto journal = std::make_shared<Journal>();
  // 42 must still arrive after the throwing job.
  kes::Worker::instance().post([] { throw std::bad_alloc(); });
  kes::Worker::instance().post([journal] { journal->add(42); });
  ASSERT_TRUE(journal->waitFor(1));
  std::lock_guard<std::mutex> lock(journal->mutex);
  EXPECT_EQ(journal->order, std::vector<int>{42});
}

TEST(Worker, ReleasesWhatAJobCapturedOnceItHasRun) {
  auto journal = std::make_shared<Journal>();
  auto payload = std::make_shared<int>(7);
  std::weak_ptr<int> watch = payload;
  // payload is moved into the capture, so the job holds the only strong reference. watch expires
  // only when the job object itself is destroyed.
  kes::Worker::instance().post([journal, payload = std::move(payload)] { journal->add(*payload); });
  ASSERT_TRUE(journal->waitFor(1));
  // The job is destroyed on the worker right after it returns.
  for (int i = 0; i < 2000 && !watch.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above polls for about two seconds in 1 ms steps.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
