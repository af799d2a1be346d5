// At exit the worker's thread ends before later exit handlers run, the leak checker's
// among them: a thread of ours still alive there keeps the dynamic TLS blocks it touched
// in a plug-in library, which the leak checker's tracer can misread and crash on. The
// fault shows only at exit, after the summary line: the exit status carries it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/worker.h"

namespace {

int threadsBeforeTheWorker = 0;

int threadCount() {
  int n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) n += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return n;
}

// Registered before the worker starts, so it runs after the worker's own exit handler.
void countThreadsAtExit() {
  const int left = threadCount() - threadsBeforeTheWorker;
  if (left > 0) {
    std::fprintf(stderr, "worker_exit: %d thread(s) of ours still running at exit\n", left);
    std::fflush(stderr);
    _exit(1);
  }
}

TEST(WorkerExit, TheThreadHasEndedWhenLaterExitHandlersRun) {
  // A sanitizer runtime starts a helper thread of its own with the first thread created:
  // one thread made and joined first brings it up before the count.
  std::thread([] {}).join();
  threadsBeforeTheWorker = threadCount();
  ASSERT_GT(threadsBeforeTheWorker, 0);
  std::atexit(countThreadsAtExit);
  std::atomic<bool> done{false};
  kes::Worker::instance().post([&done] { done = true; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done);
  EXPECT_EQ(threadCount(), threadsBeforeTheWorker + 1);
}

}  // namespace
