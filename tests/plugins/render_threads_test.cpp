// A host that draws on two threads at once, each with a GL context of its own and a layer
// of each plug-in on it, as hosts that render several outputs in parallel do. The two
// libraries are shared by both threads, so each library's worker, slice watcher and font
// catalogue see frames from both while the slice file changes under them. Under the
// thread sanitizer every hand-over between the threads is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform.h"
#include "tests/plugins/stage_support.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;

constexpr int kW = 96, kH = 54;

bool hasInk(const Picture& p) {
  for (size_t i = 3; i < p.rgba.size(); i += 4)
    if (p.rgba[i] != 0) return true;
  return false;
}

// One render thread of the host. Set-up and teardown take turns with the other thread
// (a host sets layers up one at a time); frames run side by side.
struct RenderThread {
  int id = 0;
  std::mutex* turns = nullptr;
  std::atomic<int>* ready = nullptr;    // threads set up
  std::atomic<int>* drawing = nullptr;  // threads still drawing
  std::string failure;                  // first fault, read after the join
  int inkedFrames[2] = {};
  int frames = 0;

  void fail(const std::string& what) {
    if (failure.empty()) failure = "thread " + std::to_string(id) + ": " + what;
  }

  void run() {
    tools::ThreadGlContext context;
    FfglHost hosts[2];
    {
      std::lock_guard<std::mutex> lock(*turns);
      const std::string error = context.makeCurrent();
      if (!error.empty()) fail(error);
      const char* paths[2] = {KES_WORDLOOP_FX, KES_WORDLOOP};
      for (int i = 0; i < 2 && failure.empty(); ++i) {
        std::string e;
        FfglHost& h = hosts[i];
        if (!h.load(paths[i], e) || !h.instantiate(kW, kH, e)) fail(e);
        // Only the text is ink: the effect's video stays under a transparent background.
        if (i == 0 && (!h.setInput(tools::testPattern(kW, kH)) || !h.setParam("Background", "Transparent", e)))
          fail("no input video: " + e);
        // One layer of each thread draws inside the slice, the other over the whole output.
        if (!h.setParam("Area", (id + i) % 2 ? "Each Slice" : "Full Output", e) ||
            !h.setParam("Text", "thread " + std::to_string(id), e) ||
            !h.setParam("Speed", "0", e))
          fail(e);
      }
    }

    // Both set up before either draws, so the frames really run side by side.
    ready->fetch_add(1);
    while (ready->load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Drawn for a few slice rescans and until both layers show, texts changing now and then.
    const auto start = std::chrono::steady_clock::now();
    auto going = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - start < std::chrono::milliseconds(3500)) return true;
      return (inkedFrames[0] == 0 || inkedFrames[1] == 0) && now - start < std::chrono::seconds(90);
    };
    while (failure.empty() && going()) {
      for (int i = 0; i < 2; ++i) {
        Picture out;
        std::string e;
        if (frames % 40 == 39)
          hosts[i].setParam("Text", "thread " + std::to_string(id) + " frame " + std::to_string(frames), e);
        if (!hosts[i].renderFrame(out, e)) fail(e);
        if (!hosts[i].stateFaults().empty()) fail(hosts[i].stateFaults().back());
        inkedFrames[i] += hasInk(out);
      }
      ++frames;
    }
    drawing->fetch_sub(1);
    while (drawing->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::lock_guard<std::mutex> lock(*turns);
    for (FfglHost& h : hosts) h.unload();
  }
};

TEST(RenderThreadsTest, TwoThreadsWithContextsOfTheirOwnDrawBothPlugins) {
  KES_REQUIRE_GL();  // loads the GL entry points once, for every context
  TempDir dir;
  FakeUserFolders folders(dir);
  const std::string slicePath = platform::joinPath(folders.presets(), "threads.xml");
  // One slice, the left or the right half, moving from one to the other with every save.
  auto sliceFile = [](int half) {
    return file(screen("Screen 1", slice("Half", rect(half * 960, 0, half * 960 + 960, 1080))));
  };
  ASSERT_TRUE(platform::writeFileAtomic(slicePath, sliceFile(0)));

  std::mutex turns;
  std::atomic<int> ready{0}, drawing{2};
  RenderThread work[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    work[i].id = i;
    work[i].turns = &turns;
    work[i].ready = &ready;
    work[i].drawing = &drawing;
    threads.emplace_back([&w = work[i]] { w.run(); });
  }
  // The host's output setup saved again and again meanwhile: rescans while both draw.
  for (int save = 1; drawing.load() > 0; ++save) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::writeFileAtomic(slicePath, sliceFile(save % 2));
  }
  for (std::thread& t : threads) t.join();
  std::remove(slicePath.c_str());  // Documents may be shared with other tests (Wine)

  for (const RenderThread& w : work) {
    SCOPED_TRACE("thread " + std::to_string(w.id) + ", " + std::to_string(w.frames) + " frames");
    EXPECT_EQ(w.failure, "");
    EXPECT_GT(w.inkedFrames[0], 0) << "the effect never drew";
    EXPECT_GT(w.inkedFrames[1], 0) << "the source never drew";
  }
}

}  // namespace
}  // namespace kes::test
