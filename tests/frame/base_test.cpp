// kes::Base: parameter storage, frame discipline and the output pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "frame/base.h"
#include "frame/gl_texture.h"
#include "runtime/worker.h"
#include "slices/slice_watcher.h"
#include "tests/support/gl_context.h"

namespace {

using kes::ffgl::FF_FAIL;
using kes::ffgl::FF_SUCCESS;
using kes::ffgl::FFGLTextureStruct;
using kes::ffgl::FFGLViewportStruct;
using kes::ffgl::ProcessOpenGLStruct;

// Test-controlled time read by every Harness through clockSource; tests set it just before a frame
// so the deltaTime seen in render is exact, and BaseGl::SetUp resets it to 10.0.
double fakeNow = 0;
double fakeClock() { return fakeNow; }

// A plug-in whose hooks are whatever the test puts in.
class Harness : public kes::Base {
 public:
  Harness() { clockSource = fakeClock; }

  // The value returned here becomes InitGL's outcome: returning false makes InitGL answer FF_FAIL
  // and release once, as FailedSetupReleasesExactlyOnce checks.
  std::function<bool()> onSetup = [] { return true; };
  std::function<void(const ProcessOpenGLStruct&)> onRender = [](const ProcessOpenGLStruct&) {};
  // Returned by requiredInputs; with 1, ProcessOpenGL refuses a frame whose input list, count or
  // first entry is missing, before render or the clock run.
  int inputs = 0;
  int releases = 0;
  int renders = 0;
  // Starts at -1 so a test can tell that no render has run; afterwards it holds the deltaTime of
  // the most recent render.
  double seenDelta = -1;
  int seenWidth = 0, seenHeight = 0;

  using Base::addBool;
  using Base::addColor;
  using Base::addEvent;
  using Base::addFile;
  using Base::addFloat;
  using Base::addInt;
  using Base::addOption;
  using Base::addText;
  using Base::currentGroup;
  using Base::deltaTime;
  using Base::drawInput;
  using Base::lastClock;

 protected:
  bool setupGL() override { return onSetup(); }
  void releaseGL() override { ++releases; }
  // Records the frame step and viewport size as Base presents them, then runs the test's hook so
  // it sees the same GL state the plug-in would.
  void render(const ProcessOpenGLStruct& gl) override {
    ++renders;
    seenDelta = deltaTime;
    seenWidth = viewportWidth();
    seenHeight = viewportHeight();
    onRender(gl);
  }
  int requiredInputs() const override { return inputs; }
};

// A colour takes four consecutive slots, so "Fill" at index 3 fills 3 to 6 and the event after it
// gets index 7, giving eight parameters. A parameter takes whatever currentGroup holds when it is
// declared; clearing it puts "Restart" in the empty group.
TEST(BaseParams, DeclarationIndicesAndGroups) {
  Harness h;
  EXPECT_EQ(h.addFloat("Speed", 0.5f, -180, 180), 0);
  EXPECT_EQ(h.addInt("Rows", 2, 1, 8), 1);
  h.currentGroup = "Colour";
  EXPECT_EQ(h.addBool("Outline", true), 2);
  EXPECT_EQ(h.addColor("Fill", 1, 0.5f, 0.25f, 0.75f), 3);
  h.currentGroup.clear();
  EXPECT_EQ(h.addEvent("Restart"), 7);
  EXPECT_EQ(h.paramCount(), 8);
  const char* names[] = {"Fill", "Fill G", "Fill B", "Fill A"};
  const float defaults[] = {1, 0.5f, 0.25f, 0.75f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(h.paramSpec(3 + i).name, names[i]);
    EXPECT_EQ(h.paramSpec(3 + i).group, "Colour");
    EXPECT_EQ(h.value(3 + i), defaults[i]);
  }
  EXPECT_EQ(h.paramSpec(2).group, "Colour");
  EXPECT_EQ(h.paramSpec(7).group, "");
  // A boolean declared true is stored as the float 1.0.
  EXPECT_EQ(h.value(2), 1.0f);
  EXPECT_TRUE(h.paramSpec(1).isInteger);
  // Values are stored as sent, never clamped to the declared range.
  EXPECT_EQ(h.SetFloatParameter(0, 250.0f), FF_SUCCESS);
  EXPECT_EQ(h.value(0), 250.0f);
}

// Each row sets a raw value and checks the text the host is shown for that parameter type.
TEST(BaseParams, DisplayTable) {
  Harness h;
  const int option = h.addOption("Outline", {"Off", "On"}, 1);
  const int integer = h.addInt("Rows", 2, 1, 8);
  const int standard = h.addFloat("Size", 0.5f, 0, 1);
  const int empty = h.addOption("Nothing", {}, 0);
  struct Row {
    int index;
    float value;
    const char* display;
    int optionIndex;
  };
  // Options round to the nearest label and clamp to the label range (0.5 gives 1, 0.49 gives 0, 7
  // gives 1, -2 gives 0). Integers round half away from zero (2.5 gives 3, -2.5 gives -3) and
  // saturate, so 1e30 shows 2147483647. Standard floats show three decimals, so -1e-4 prints
  // "-0.000". An option with no labels shows "".
  const Row rows[] = {
      {option, 1.0f, "On", 1},     {option, 7.0f, "On", 1},   {option, -2.0f, "Off", 0},
      {option, 0.5f, "On", 1},     {option, 0.49f, "Off", 0}, {option, 1e30f, "On", 1},
      {integer, 2.5f, "3", 0},     {integer, -2.5f, "-3", 0}, {integer, 1e30f, "2147483647", 0},
      {standard, 0.25f, "0.250", 0}, {standard, -1e-4f, "-0.000", 0},
      {empty, 3.0f, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.index) + " = " + std::to_string(r.value));
    ASSERT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(r.index), r.value), FF_SUCCESS);
    EXPECT_STREQ(h.GetParameterDisplay(kes::ffgl::FFUInt32(r.index)), r.display);
    // optionIndex is only checked for option parameters; it must match the label that the display
    // chose.
    if (h.paramSpec(r.index).type == kes::ffgl::FF_TYPE_OPTION) {
      EXPECT_EQ(h.optionIndex(r.index), r.optionIndex);
    }
  }
  // An unknown index yields an empty string, not a null pointer, so callers can print it directly.
  EXPECT_STREQ(h.GetParameterDisplay(99), "");
}

TEST(BaseParams, LongOptionLabelsAreCutAtWholeCharacters) {
  // The display holds 63 bytes; a label longer than that loses whole characters only.
  std::string cjk;
  for (int i = 0; i < 25; ++i) cjk += "\xE6\x97\xA5";  // 3 bytes each
  // Worked cuts at 63 bytes: 62 'a' plus a 2-byte sequence is 64 bytes, so the whole sequence goes
  // and 62 remain. 'a' plus 25 three-byte characters is 76 bytes, so 20 characters (60 bytes) fit
  // after the 'a'. The 75-byte run alone keeps 21 characters, exactly 63 bytes. 60 'a' plus a
  // 4-byte sequence drops the sequence. 63 'a' fit unchanged.
  const struct {
    std::string label;
    std::string display;
  } rows[] = {
      {std::string(62, 'a') + "\xC3\xA9", std::string(62, 'a')},
      {std::string(61, 'a') + "\xC3\xA9" + "b", std::string(61, 'a') + "\xC3\xA9"},
      {"a" + cjk, "a" + cjk.substr(0, 60)},
      {cjk, cjk.substr(0, 63)},
      {std::string(60, 'a') + "\xF0\x9F\x98\x80", std::string(60, 'a')},
      {std::string(63, 'a'), std::string(63, 'a')},
  };
  Harness h;
  // Every row declares a new option on the same Harness, so the indices grow and each row's
  // display is read from its own parameter.
  for (const auto& r : rows) {
    const int index = h.addOption("Font", {r.label}, 0);
    EXPECT_EQ(std::string(h.GetParameterDisplay(kes::ffgl::FFUInt32(index))), r.display)
        << r.label;
  }
}

TEST(BaseParams, TextAndFileValues) {
  Harness h;
  const int text = h.addText("Text", "Hello");
  const int file = h.addFile("Picture", {"png"});
  EXPECT_EQ(h.textValue(text), "Hello");
  EXPECT_EQ(h.textValue(file), "");
  EXPECT_EQ(h.SetTextParameter(kes::ffgl::FFUInt32(file), "/pics/a.png"), FF_SUCCESS);
  EXPECT_STREQ(h.GetParameterDisplay(kes::ffgl::FFUInt32(file)), "/pics/a.png");
  EXPECT_STREQ(h.GetParameterDisplay(kes::ffgl::FFUInt32(text)), "Hello");

  // Cut at 8192 bytes, even inside a UTF-8 sequence; never refused.
  std::string longText(8191, 'a');
  // The 2-byte sequence occupies bytes 8191 and 8192, straddling the limit, so the cut keeps only
  // its first byte; the whole string is 10000 bytes.
  longText += "\xC3\xA9";
  longText += std::string(1807, 'b');
  EXPECT_EQ(h.SetTextParameter(kes::ffgl::FFUInt32(text), longText.c_str()), FF_SUCCESS);
  EXPECT_EQ(h.textValue(text), longText.substr(0, 8192));
  EXPECT_EQ(std::string(h.GetTextParameter(kes::ffgl::FFUInt32(text))).size(), 8192u);

  // Index 99 is past every declared parameter: the setter fails, and the getters return "" or 0
  // rather than failing.
  EXPECT_EQ(h.SetTextParameter(99, "x"), FF_FAIL);
  EXPECT_STREQ(h.GetTextParameter(99), "");
  EXPECT_EQ(h.GetFloatParameter(99), 0.0f);
  EXPECT_EQ(h.textValue(99), "");
}

TEST(BaseParams, EventLatchesRisingEdgesOnly) {
  Harness h;
  const int event = h.addEvent("Restart");
  const int plain = h.addFloat("Level", 0, 0, 1);
  // The sequence 0, 1, 1, 0, 1 contains two rises, but the latch holds one pending flag, so a
  // single take sees true and the next sees false.
  for (float v : {0.0f, 1.0f, 1.0f, 0.0f, 1.0f})
    ASSERT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(event), v), FF_SUCCESS);
  EXPECT_TRUE(h.takeEvent(event)) << "raises before a take count as one";
  EXPECT_FALSE(h.takeEvent(event));
  EXPECT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(event), 0.0f), FF_SUCCESS);
  // Any value above zero that follows a zero counts as a rise, so 0.6 latches just as 1.0 does.
  EXPECT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(event), 0.6f), FF_SUCCESS);
  EXPECT_TRUE(h.takeEvent(event));
  EXPECT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(plain), 1.0f), FF_SUCCESS);
  // A plain float that goes from 0 to 1 is never latched, and an unknown index takes nothing.
  EXPECT_FALSE(h.takeEvent(plain)) << "only event parameters latch";
  EXPECT_FALSE(h.takeEvent(99));
  // NaN and both infinities are refused for event and plain parameters alike, and the stored value
  // stays as it was (1.0 for the plain one).
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(event), bad), FF_FAIL);
    EXPECT_EQ(h.SetFloatParameter(kes::ffgl::FFUInt32(plain), bad), FF_FAIL);
  }
  EXPECT_EQ(h.value(plain), 1.0f);
  EXPECT_EQ(h.SetFloatParameter(99, 0.5f), FF_FAIL);
}

// Rows are last frame time, current time and expected step. A last time of -1 gives the nominal
// 1/60, a 0.5 s gap is capped at 0.1, and a clock that stands still or runs backwards gives 0. A
// last time of 0 is a real earlier frame, so 0 to 0.1 steps by 0.1.
TEST(BaseClock, FrameStepTable) {
  struct Row {
    double last, now, step;
  };
  const Row rows[] = {
      {-1, 5, 1.0 / 60}, {1, 1.02, 0.02}, {1, 1.5, 0.1}, {2, 1, 0}, {3, 3, 0}, {0, 0.1, 0.1},
  };
  for (const Row& r : rows) EXPECT_NEAR(kes::frameStep(r.last, r.now), r.step, 1e-12);
}

// --- On the headless context -----------------------------------------------------

class BaseGl : public ::testing::Test {
 protected:
  // Skips the test when no headless GL context is available, and starts every GL test at the same
  // clock value.
  void SetUp() override {
    KES_REQUIRE_GL();
    fakeNow = 10.0;
  }
  FFGLViewportStruct viewport{0, 0, 32, 16};
};

TEST_F(BaseGl, ClockStepsAcrossFramesAndReinitialisation) {
  Harness h;
  kes::test::RenderTarget target(32, 16);
  ASSERT_EQ(h.InitGL(&viewport), FF_SUCCESS);
  ProcessOpenGLStruct frame{0, nullptr, target.framebuffer()};
  const struct {
    double now, delta;
  } frames[] = {{10.0, 1.0 / 60}, {10.02, 0.02}, {10.52, 0.1}, {10.0, 0.0}};
  for (const auto& f : frames) {
    fakeNow = f.now;
    ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
    EXPECT_NEAR(h.seenDelta, f.delta, 1e-9) << "at " << f.now;
  }
  h.DeInitGL();
  EXPECT_EQ(h.ProcessOpenGL(&frame), FF_FAIL) << "released instances draw nothing";
  // lastClock survives DeInitGL and InitGL, so the first frame after re-initialisation steps from
  // 10.0 to 10.05 and sees 0.05, not 1/60.
  ASSERT_EQ(h.InitGL(&viewport), FF_SUCCESS);
  fakeNow = 10.05;
  ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
  EXPECT_NEAR(h.seenDelta, 0.05, 1e-9) << "re-initialisation keeps the clock";
  h.DeInitGL();
}

TEST_F(BaseGl, RequiredInputsAreCheckedBeforeAnythingHappens) {
  Harness h;
  h.inputs = 1;
  ASSERT_EQ(h.InitGL(&viewport), FF_SUCCESS);
  // Texture name 0 is enough here: these frames only test the input check, and render draws
  // nothing.
  FFGLTextureStruct texture{4, 4, 4, 4, 0};
  FFGLTextureStruct* missing[] = {nullptr};
  FFGLTextureStruct* present[] = {&texture};
  ProcessOpenGLStruct none{0, nullptr, 0};
  ProcessOpenGLStruct nullList{1, nullptr, 0};
  ProcessOpenGLStruct nullEntry{1, missing, 0};
  ProcessOpenGLStruct good{1, present, 0};
  fakeNow = 11.0;
  EXPECT_EQ(h.ProcessOpenGL(&none), FF_FAIL);
  EXPECT_EQ(h.ProcessOpenGL(&nullList), FF_FAIL);
  EXPECT_EQ(h.ProcessOpenGL(&nullEntry), FF_FAIL);
  EXPECT_EQ(h.ProcessOpenGL(nullptr), FF_FAIL);
  EXPECT_EQ(h.renders, 0);
  // lastClock stays at its initial -1 because each refused frame returns before the clock is read.
  EXPECT_EQ(h.lastClock, -1.0) << "a refused frame does not advance the clock";
  EXPECT_EQ(h.ProcessOpenGL(&good), FF_SUCCESS);
  EXPECT_EQ(h.renders, 1);
  h.DeInitGL();
}

TEST_F(BaseGl, FailedSetupReleasesExactlyOnce) {
  Harness h;
  h.onSetup = [] { return false; };
  // When setupGL returns false, InitGL itself calls releaseGL once and leaves the instance
  // uninitialised, so a later frame is refused and DeInitGL has nothing left to release.
  EXPECT_EQ(h.InitGL(&viewport), FF_FAIL);
  EXPECT_EQ(h.releases, 1);
  EXPECT_EQ(h.DeInitGL(), FF_SUCCESS);
  EXPECT_EQ(h.releases, 1) << "DeInitGL does not release a second time";
  ProcessOpenGLStruct frame{0, nullptr, 0};
  EXPECT_EQ(h.ProcessOpenGL(&frame), FF_FAIL);
  EXPECT_EQ(h.renders, 0);
}

TEST_F(BaseGl, ResizeReachesTheNextFrame) {
  Harness h;
  kes::test::RenderTarget target(64, 64);
  ASSERT_EQ(h.InitGL(&viewport), FF_SUCCESS);
  FFGLViewportStruct bigger{0, 0, 48, 40};
  ASSERT_EQ(h.Resize(&bigger), FF_SUCCESS);
  GLint seen[4] = {};
  // GL_VIEWPORT is read inside render, which shows that Base applies the resized 48 x 40 viewport
  // to GL before the plug-in draws, besides reporting it through viewportWidth and viewportHeight.
  h.onRender = [&](const ProcessOpenGLStruct&) { glGetIntegerv(GL_VIEWPORT, seen); };
  ProcessOpenGLStruct frame{0, nullptr, target.framebuffer()};
  ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
  EXPECT_EQ(h.seenWidth, 48);
  EXPECT_EQ(h.seenHeight, 40);
  EXPECT_EQ(seen[2], 48);
  EXPECT_EQ(seen[3], 40);
  h.DeInitGL();
}

// Polls up to 2000 times at 5 ms, about 10 s, and returns whether the watcher has gone idle.
bool waitUntilIdle(const kes::SliceWatcher& watcher) {
  for (int i = 0; i < 2000 && watcher.busy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !watcher.busy();
}

TEST_F(BaseGl, EachDrawnFrameTicksTheSliceWatcherBeforeTheRender) {
  auto& watcher = kes::SliceWatcher::instance();
  ASSERT_TRUE(waitUntilIdle(watcher));
  // Hold the worker, so a rescan the tick posts stays visible as busy.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  kes::Worker::instance().post([gate] { gate.wait(); });

  Harness h;
  h.inputs = 1;
  ASSERT_EQ(h.InitGL(&viewport), FF_SUCCESS);
  bool busyInRender = false;
  h.onRender = [&](const ProcessOpenGLStruct&) { busyInRender = watcher.busy(); };
  // fakeNow is far beyond any earlier scan, so the tick on the next drawn frame posts a rescan.
  // The refused frame must not tick; the accepted frame must tick before render, so render sees
  // busy.
  fakeNow = 1000.0;  // long after any earlier scan, so one is due
  ProcessOpenGLStruct refused{0, nullptr, 0};
  EXPECT_EQ(h.ProcessOpenGL(&refused), FF_FAIL);
  EXPECT_FALSE(watcher.busy()) << "a refused frame ticks nothing";
  FFGLTextureStruct texture{4, 4, 4, 4, 0};
  FFGLTextureStruct* inputs[] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, 0};
  EXPECT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
  EXPECT_TRUE(busyInRender);
  // Unblocks the worker so the queued rescan can run and the watcher goes idle before the next
  // test.
  release.set_value();
  EXPECT_TRUE(waitUntilIdle(watcher));
  h.DeInitGL();
}

// Everything the host expects back after a call into the plug-in.
void expectHostDefaults(GLuint hostFbo) {
  GLint v = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &v);
  EXPECT_EQ(v, 0);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &v);
  EXPECT_EQ(v, GL_TEXTURE0);
  EXPECT_EQ(kes::test::boundTextureUnits(7), "");
  const GLenum zeroBindings[] = {GL_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_BINDING,
                                 GL_UNIFORM_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING,
                                 GL_PIXEL_UNPACK_BUFFER_BINDING};
  for (GLenum binding : zeroBindings) {
    glGetIntegerv(binding, &v);
    EXPECT_EQ(v, 0) << std::hex << binding;
  }
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  glGetIntegerv(GL_BLEND_SRC_RGB, &v);
  EXPECT_EQ(v, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_RGB, &v);
  EXPECT_EQ(v, GL_ZERO);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &v);
  EXPECT_EQ(v, GL_FUNC_ADD);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &v);
  EXPECT_EQ(GLuint(v), hostFbo);
}

TEST_F(BaseGl, StateIsBackToDefaultsAfterInitFrameAndRelease) {
  Harness h;
  kes::test::RenderTarget target(32, 16);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // Setup leaves blending on and a texture bound on unit 3, so the check after InitGL shows that
  // Base resets state after setup as well as after frames.
  h.onSetup = [&] {
    glEnable(GL_BLEND);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, texture);
    return true;
  };
  ASSERT_EQ(h.InitGL(&viewport), FF_SUCCESS);
  expectHostDefaults(0);
  // Render disturbs blend, all eight texture units, the program, the framebuffer and the viewport;
  // after the frame, the host framebuffer and the 32 x 16 viewport must be back.
  h.onRender = [&](const ProcessOpenGLStruct&) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int unit = 0; unit < 8; ++unit) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glBindTexture(GL_TEXTURE_2D, texture);
    }
    glUseProgram(1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 1, 1);
  };
  ProcessOpenGLStruct frame{0, nullptr, target.framebuffer()};
  ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
  expectHostDefaults(target.framebuffer());
  GLint vp[4] = {};
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 32);
  EXPECT_EQ(vp[3], 16);
  EXPECT_EQ(h.DeInitGL(), FF_SUCCESS);
  EXPECT_EQ(h.releases, 1);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &texture);
}

// --- Output pass -----------------------------------------------------------------

TEST(OutputPass, TextureMaxUV) {
  // 1280/2048 = 0.625 and 720/1024 = 0.703125: the picture fills only that part of its larger
  // texture.
  FFGLTextureStruct cropped{1280, 720, 2048, 1024, 1};
  const kes::MaxUV uv = kes::textureMaxUV(&cropped);
  EXPECT_FLOAT_EQ(uv.u, 0.625f);
  EXPECT_FLOAT_EQ(uv.v, 0.703125f);
  // A hardware width or height of 0 cannot be divided by, so both coordinates fall back to 1, as
  // they do for a null texture.
  for (FFGLTextureStruct t : {FFGLTextureStruct{1280, 720, 0, 1024, 1},
                              FFGLTextureStruct{1280, 720, 2048, 0, 1}}) {
    EXPECT_EQ(kes::textureMaxUV(&t).u, 1.0f);
    EXPECT_EQ(kes::textureMaxUV(&t).v, 1.0f);
  }
  EXPECT_EQ(kes::textureMaxUV(nullptr).u, 1.0f);
  // A picture said to be larger than its texture uses the whole texture, no more.
  FFGLTextureStruct oversize{300, 100, 256, 64, 1};
  EXPECT_EQ(kes::textureMaxUV(&oversize).u, 1.0f);
  EXPECT_EQ(kes::textureMaxUV(&oversize).v, 1.0f);

  // Linear samples stay half a texel inside the picture.
  FFGLTextureStruct small{64, 36, 128, 64, 1};
  // The clamp keeps linear samples half a texel inside the picture: 0.5/128 at the low edge and
  // (64 - 0.5)/128 = 63.5/128 at the high edge, and likewise over 64 rows in v.
  const kes::UVClamp c = kes::textureUVClamp(&small);
  EXPECT_FLOAT_EQ(c.minU, 0.5f / 128);
  EXPECT_FLOAT_EQ(c.minV, 0.5f / 64);
  EXPECT_FLOAT_EQ(c.maxU, 63.5f / 128);
  EXPECT_FLOAT_EQ(c.maxV, 35.5f / 64);
  FFGLTextureStruct empty{0, 0, 128, 64, 1};
  // With an empty picture the only requirement is that the range does not invert.
  EXPECT_GE(kes::textureUVClamp(&empty).maxU, kes::textureUVClamp(&empty).minU);
}

class OutputPassGl : public BaseGl {
 protected:
  // A picture of four quadrants in the corner of a larger texture; the spare area is red.
  GLuint makeInput(int width, int height, int hardwareWidth, int hardwareHeight) {
    std::vector<uint8_t> pixels(size_t(hardwareWidth) * size_t(hardwareHeight) * 4);
    for (int y = 0; y < hardwareHeight; ++y)
      for (int x = 0; x < hardwareWidth; ++x) {
        uint8_t* p = &pixels[(size_t(y) * size_t(hardwareWidth) + size_t(x)) * 4];
        const bool inside = x < width && y < height;
        const bool right = x >= width / 2, top = y >= height / 2;
        p[0] = inside ? 0 : 255;
        p[1] = inside ? (right ? 200 : 50) : 0;
        p[2] = inside ? (top ? 200 : 50) : 0;
        p[3] = inside ? (right && top ? 128 : 255) : 255;
      }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hardwareWidth, hardwareHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
  }
};

TEST_F(OutputPassGl, ModesAndCrop) {
  const GLuint input = makeInput(1280, 720, 2048, 1024);
  FFGLTextureStruct texture{1280, 720, 2048, 1024, input};
  Harness h;
  FFGLViewportStruct small{0, 0, 64, 36};
  ASSERT_EQ(h.InitGL(&small), FF_SUCCESS);
  kes::test::RenderTarget target(64, 36);
  const FFGLTextureStruct* drawn = nullptr;
  float mode = 0;
  h.onRender = [&](const ProcessOpenGLStruct&) {
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Blending is switched on first, so the pass is seen to replace the cleared colour rather than
    // mix with it, and to leave blending off.
    glEnable(GL_BLEND);  // the pass must replace, not blend
    h.drawInput(drawn, mode);
    GLint blending = 1;
    glGetIntegerv(GL_BLEND, &blending);
    EXPECT_EQ(blending, 0) << "blending is off after the pass";
  };
  ProcessOpenGLStruct frame{0, nullptr, target.framebuffer()};
  using kes::test::rgba;
  const uint32_t lowerLeft = rgba(0, 50, 50, 255), lowerRight = rgba(0, 200, 50, 255),
                 upperLeft = rgba(0, 50, 200, 255), upperRight = rgba(0, 200, 200, 128);
  struct Row {
    const char* label;
    bool withTexture;
    float mode;
    uint32_t corners[4];  // lower left, lower right, upper left, upper right
  };
  const uint32_t clear = rgba(0, 0, 0, 0), black = rgba(0, 0, 0, 255);
  // Modes below 0.5, negatives included, copy the input; 1 clears to transparent; 2 and anything
  // above draw opaque black. With no input texture, every mode leaves transparent black.
  const Row rows[] = {
      {"copy", true, 0, {lowerLeft, lowerRight, upperLeft, upperRight}},
      {"negative is copy", true, -3, {lowerLeft, lowerRight, upperLeft, upperRight}},
      {"transparent", true, 1, {clear, clear, clear, clear}},
      {"black", true, 2, {black, black, black, black}},
      {"3 is black", true, 3, {black, black, black, black}},
      {"no input, copy", false, 0, {clear, clear, clear, clear}},
      {"no input, black", false, 2, {clear, clear, clear, clear}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    drawn = r.withTexture ? &texture : nullptr;
    mode = r.mode;
    ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
    const std::vector<uint8_t> pixels = target.read();
    auto at = [&](int x, int y) {
      const uint8_t* p = &pixels[(size_t(y) * 64 + size_t(x)) * 4];
      return rgba(p[0], p[1], p[2], p[3]);
    };
    EXPECT_EQ(at(0, 0), r.corners[0]);
    EXPECT_EQ(at(63, 0), r.corners[1]);
    EXPECT_EQ(at(0, 35), r.corners[2]);
    EXPECT_EQ(at(63, 35), r.corners[3]);
    // Only copy rows sample the texture, so only they can show spare red.
    if (r.withTexture && r.mode < 0.5f) {
      // The picture fills the viewport exactly: none of the spare red texture shows.
      int red = 0;
      for (size_t i = 0; i < pixels.size(); i += 4) red += pixels[i] > 0;
      EXPECT_EQ(red, 0);
    }
  }
  h.DeInitGL();
  glDeleteTextures(1, &input);
}

TEST_F(OutputPassGl, EnlargedPictureNeverShowsTheSpareArea) {
  // The same 64 x 36 picture with and without spare (red) texture area, drawn 10x larger:
  // linear filtering must not reach past the picture's last texels.
  const GLuint spare = makeInput(64, 36, 128, 64);
  const GLuint exact = makeInput(64, 36, 64, 36);
  FFGLTextureStruct withSpare{64, 36, 128, 64, spare};
  FFGLTextureStruct withoutSpare{64, 36, 64, 36, exact};
  Harness h;
  FFGLViewportStruct big{0, 0, 640, 360};
  ASSERT_EQ(h.InitGL(&big), FF_SUCCESS);
  kes::test::RenderTarget target(640, 360);
  const FFGLTextureStruct* drawn = nullptr;
  h.onRender = [&](const ProcessOpenGLStruct&) { h.drawInput(drawn, 0); };
  ProcessOpenGLStruct frame{0, nullptr, target.framebuffer()};
  drawn = &withSpare;
  ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
  const std::vector<uint8_t> a = target.read();
  drawn = &withoutSpare;
  ASSERT_EQ(h.ProcessOpenGL(&frame), FF_SUCCESS);
  const std::vector<uint8_t> b = target.read();
  ASSERT_EQ(a.size(), b.size());
  int worst = 0, red = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    // Every fourth byte is a red channel; counting those above 0 finds any spare-area bleed.
    if (i % 4 == 0) red += a[i] > 0;
  }
  EXPECT_LE(worst, 1) << "edge pixels differ from the picture without spare area";
  EXPECT_EQ(red, 0);
  using kes::test::rgba;
  // In the target, row 0 is the bottom, so (639, 0) is the lower-right quadrant and (639, 359) is
  // the upper-right one with alpha 128.
  EXPECT_EQ(target.pixel(639, 0), rgba(0, 200, 50, 255)) << "last column, bottom";
  EXPECT_EQ(target.pixel(639, 359), rgba(0, 200, 200, 128)) << "top right corner";
  EXPECT_EQ(target.pixel(0, 359), rgba(0, 50, 200, 255)) << "top row, left";
  h.DeInitGL();
  glDeleteTextures(1, &spare);
  glDeleteTextures(1, &exact);
}

}  // namespace
