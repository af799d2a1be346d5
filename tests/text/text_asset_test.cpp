// The text asset's hand-over between the render thread and the worker, without GL: the
// builds here fail or are never uploaded, so poll() makes no GL call.
#include "tests/support/alloc_counter.h"
#include "text/text_asset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "runtime/worker.h"
#include "text/strip_builder.h"

namespace kes {
namespace {

using fonts::Strip;
using fonts::StripRequest;

// A builder that records what it was asked and can be held at a gate.
struct FakeBuilds {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int started = 0;
  std::vector<std::string> texts;
  std::weak_ptr<const Strip> last;  // the latest strip a build returned

  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool waitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(texts.size());
  }
};

TextAsset::Builder fakeBuilder(const std::shared_ptr<FakeBuilds>& b) {
  return [b](const StripRequest& r) {
    std::unique_lock<std::mutex> lock(b->mutex);
    ++b->started;
    b->texts.push_back(r.text);
    b->changed.notify_all();
    b->changed.wait(lock, [&] { return b->open; });
    auto s = std::make_shared<Strip>();
    s->hash = fonts::requestHash(r);
    b->last = s;
    return std::shared_ptr<const Strip>(s);
  };
}

// Everything posted so far has run.
void drainWorker() {
  std::promise<void> done;
  Worker::instance().post([&] { done.set_value(); });
  done.get_future().wait();
}

// Frames until the asset has no build in flight (a test may wait; a renderer never does).
bool pollUntilIdle(TextAsset& asset, const StripRequest& r) {
  for (int i = 0; i < 10000; ++i) {
    asset.setRequest(r);
    asset.poll();
    if (!asset.busy()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

StripRequest withText(const std::string& text) {
  StripRequest r;
  r.text = text;
  r.family = "DejaVu Sans";
  return r;
}

TEST(TextAsset, RequestsDuringABuildCoalesceIntoOneFollowUp) {
  auto builds = std::make_shared<FakeBuilds>();
  builds->close();
  TextAsset asset(fakeBuilder(builds));
  std::string typed = "H";
  asset.setRequest(withText(typed));
  ASSERT_TRUE(builds->waitStarted(1));
  for (const char* c : {"e", "l", "l", "o", " ", "w", "o", "r", "l"}) {  // ten texts in all
    typed += c;
    asset.setRequest(withText(typed));
    EXPECT_FALSE(asset.poll());
  }
  builds->release();
  ASSERT_TRUE(pollUntilIdle(asset, withText(typed)));
  drainWorker();
  EXPECT_EQ(builds->texts, (std::vector<std::string>{"H", "Hello worl"}));
}

TEST(TextAsset, UnchangedRequestPostsNothing) {
  auto builds = std::make_shared<FakeBuilds>();
  TextAsset asset(fakeBuilder(builds));
  const StripRequest r = withText("same");
  ASSERT_TRUE(pollUntilIdle(asset, r));
  for (int frame = 0; frame < 200; ++frame) {
    asset.setRequest(r);
    asset.poll();
  }
  drainWorker();
  EXPECT_EQ(builds->count(), 1);
}

TEST(TextAsset, SteadyFrameAllocatesNothing) {
  auto builds = std::make_shared<FakeBuilds>();
  TextAsset asset(fakeBuilder(builds));
  const StripRequest r = withText(std::string(500, 'x'));
  ASSERT_TRUE(pollUntilIdle(asset, r));
  drainWorker();
  const long before = kes::test::allocationCount();
  for (int frame = 0; frame < 1000; ++frame) {
    asset.setRequest(r);
    asset.poll();
  }
  EXPECT_EQ(kes::test::allocationCount() - before, 0);
}

// With no font every build fails: nothing is installed, and the same request is not
// tried again until some field changes.
TEST(TextAsset, FailedBuildIsNotRetriedUntilTheRequestChanges) {
  std::atomic<int> calls{0};
  TextAsset asset([&calls](const StripRequest& r) {
    ++calls;
    return fonts::buildStrip(fonts::Catalogue{}, r);
  });
  StripRequest r = withText("no font");
  ASSERT_TRUE(pollUntilIdle(asset, r));
  for (int frame = 0; frame < 50; ++frame) {
    asset.setRequest(r);
    EXPECT_FALSE(asset.poll());
  }
  drainWorker();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(asset.textureId(), 0u);
  EXPECT_FALSE(asset.current().ok);
  EXPECT_EQ(asset.current().rows, 1);
  r.size = 97;
  ASSERT_TRUE(pollUntilIdle(asset, r));
  drainWorker();
  EXPECT_EQ(calls.load(), 2);
}

// The instance may go while its build runs: the job still finishes into the shared
// state, which it keeps alive, and both are freed when the job ends.
TEST(TextAsset, OutlivedByItsBuild) {
  auto builds = std::make_shared<FakeBuilds>();
  builds->close();
  {
    TextAsset asset(fakeBuilder(builds));
    asset.setRequest(withText("gone"));
    ASSERT_TRUE(builds->waitStarted(1));
  }
  builds->release();
  drainWorker();
  EXPECT_EQ(builds->count(), 1);
  std::lock_guard<std::mutex> lock(builds->mutex);
  EXPECT_TRUE(builds->last.expired()) << "the strip nobody took is released with the job";
}

}  // namespace
}  // namespace kes
