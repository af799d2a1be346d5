// A host may free a plug-in library and load it again while the show goes on. The
// library's worker thread outlives that, so the library must stay mapped once the
// thread runs: freeing it while a job is under way must not pull code from under it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;

bool anyInk(const Picture& p) {
  for (size_t i = 3; i < p.rgba.size(); i += 4)
    if (p.rgba[i] != 0 && (p.rgba[i - 3] | p.rgba[i - 2] | p.rgba[i - 1]) != 0) return true;
  return false;
}

// Draws until the text shows (its strip is built on the worker).
bool drawUntilInk(FfglHost& host, std::string& error) {
  Picture frame;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (!host.renderFrame(frame, error)) return false;
    if (anyInk(frame)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error = "the text never showed";
  return false;
}

TEST(UnloadTest, FreedWhileTheWorkerBuildsThenLoadedAgain) {
  KES_REQUIRE_GL();
  // Long enough that its strip is still being built when the library is freed.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "Wordloop keeps going ";

  for (const char* path : {KES_WORDLOOP_FX, KES_WORDLOOP}) {
    SCOPED_TRACE(path);
    const bool effect = std::string(path) == KES_WORDLOOP_FX;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      FfglHost host;
      std::string error;
      ASSERT_TRUE(host.load(path, error)) << error;
      ASSERT_TRUE(host.instantiate(64, 36, error)) << error;
      if (effect) {
        ASSERT_TRUE(host.setInput(tools::testPattern(64, 36)));
        ASSERT_TRUE(host.setParam("Background", "Black", error)) << error;
      }
      ASSERT_TRUE(host.setParam("Text", round % 2 ? "AB" : "XY", error)) << error;
      ASSERT_TRUE(host.setParam("Speed", "0", error)) << error;
      ASSERT_TRUE(drawUntilInk(host, error)) << error;

      // Queue slow work, then drop the instance and the library at once.
      ASSERT_TRUE(host.setParam("Text", longText, error)) << error;
      ASSERT_TRUE(host.setParam("Stack Letters", "1", error)) << error;
      Picture frame;
      ASSERT_TRUE(host.renderFrame(frame, error)) << error;
      host.deinstantiate();
      host.unload();
      EXPECT_TRUE(tools::libraryLoaded(path)) << "the library was unmapped under its worker";
      for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
    }
  }
  // Whatever the worker was doing has had time to run into unmapped code by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  FfglHost host;
  std::string error;
  ASSERT_TRUE(host.load(KES_WORDLOOP, error)) << error;
  ASSERT_TRUE(host.instantiate(64, 36, error)) << error;
  ASSERT_TRUE(drawUntilInk(host, error)) << error;
}

// A host with a bug (or a race between its threads) may pass an instance it already
// released. The entry layer must answer failure instead of reading the freed object.
TEST(UnloadTest, ReleasedInstanceAnswersFailure) {
  KES_REQUIRE_GL();
  FfglHost host;
  std::string error;
  ASSERT_TRUE(host.load(KES_WORDLOOP, error)) << error;
  ASSERT_TRUE(host.instantiate(16, 16, error)) << error;
  void* released = host.instance();
  host.deinstantiate();
  ffgl::ProcessOpenGLStruct frame{};
  ffgl::FFMixed arg;
  arg.PointerValue = &frame;
  EXPECT_EQ(uint32_t(uintptr_t(host.call(ffgl::FF_PROCESS_OPENGL, arg, released).PointerValue)),
            ffgl::FF_FAIL);
  arg.PointerValue = nullptr;
  EXPECT_EQ(uint32_t(uintptr_t(host.call(ffgl::FF_DEINSTANTIATE_GL, arg, released).PointerValue)),
            ffgl::FF_FAIL);
}

}  // namespace
}  // namespace kes::test
