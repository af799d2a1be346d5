// A host may quit while the worker is in the middle of a strip build. The process then
// runs its exit handlers with the worker still going (POSIX ends other threads only
// after them): what the build reads must outlive it. Each test ends while builds run,
// and an exit handler registered first keeps the process alive a while after the
// library's statics are gone, as a host busy with its own exit work would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "runtime/worker.h"
#include "text/catalogue.h"
#include "text/strip_builder.h"

namespace kes::test {
namespace {

void hostExitWork() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// Short builds one after another (each looks the family up and loads its font), for
// longer than the test takes to end.
void buildUntilExit(const fonts::StripRequest& request) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  Worker::instance().post([request, started] {
    started->store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) fonts::buildStrip(request);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!started->load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(started->load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// As in the plug-in: the catalogue is built (for the "Font" option) before the worker
// starts. The worker lets its running job finish before the catalogue goes.
TEST(ExitTest, CatalogueOutlivesABuildRunningAtExit) {
  std::atexit(hostExitWork);
  ASSERT_FALSE(fonts::families().empty());
  fonts::StripRequest request;
  request.text = "the show goes on";
  request.family = fonts::families().front().name;
  fonts::buildStrip(request);  // its font is loaded before the worker starts, too
  buildUntilExit(request);
}

// The loaded-font cache is first filled by a build on the worker, after the worker's
// exit handler was registered: it must still be there when that handler lets the build end.
TEST(ExitTest, FontsLoadedOnTheWorkerOutliveABuildRunningAtExit) {
  std::atexit(hostExitWork);
  fonts::StripRequest request;
  request.text = "the show goes on";
  request.family = fonts::families().back().name;
  buildUntilExit(request);
}

}  // namespace
}  // namespace kes::test
