// GL wrappers on the headless context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/gl_mesh.h"
#include "frame/gl_program.h"
#include "frame/gl_state.h"
#include "frame/gl_texture.h"
#include "frame/mip_chain.h"
#include "frame/log.h"
#include "tests/support/gl_context.h"

namespace {

// Collects every line the library logs during a test; SetUp clears it and installs captureLog as
// the log callback.
std::vector<std::string> logLines;
void captureLog(const char* line) { logLines.emplace_back(line); }

// Counts GL calls by wrapping GLEW's entry points for the duration of a test.
int shadersAlive = 0, programsAlive = 0, uniformQueries = 0, vertexArrayBinds = 0;
// The GLEW entry points saved in SetUp. The counting wrappers forward to these, and TearDown puts
// them back.
PFNGLCREATESHADERPROC realCreateShader;
PFNGLDELETESHADERPROC realDeleteShader;
PFNGLCREATEPROGRAMPROC realCreateProgram;
PFNGLDELETEPROGRAMPROC realDeleteProgram;
PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation;
PFNGLBINDVERTEXARRAYPROC realBindVertexArray;

// The alive counters rise on create and fall on delete. A zero at a check means every object made
// since SetUp has been deleted.
GLuint GLAPIENTRY countCreateShader(GLenum type) { ++shadersAlive; return realCreateShader(type); }
void GLAPIENTRY countDeleteShader(GLuint s) { --shadersAlive; realDeleteShader(s); }
GLuint GLAPIENTRY countCreateProgram() { ++programsAlive; return realCreateProgram(); }
void GLAPIENTRY countDeleteProgram(GLuint p) { --programsAlive; realDeleteProgram(p); }
// Counts every uniform location lookup that reaches GL, which is how the tests prove that lookups
// are cached.
GLint GLAPIENTRY countGetUniformLocation(GLuint p, const GLchar* n) {
  ++uniformQueries;
  return realGetUniformLocation(p, n);
}
void GLAPIENTRY countBindVertexArray(GLuint a) { ++vertexArrayBinds; realBindVertexArray(a); }

// Each test runs on the headless context with the library's log captured and six GL entry points
// swapped for the counting wrappers.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    logLines.clear();
    kes::setLogCallback(captureLog);
    // The counters are globals shared by all tests, so each test starts them from zero.
    shadersAlive = programsAlive = uniformQueries = vertexArrayBinds = 0;
    // The real pointers must be saved before the swap. Swapping first would save the wrappers
    // themselves, and each wrapper would then call itself.
    realCreateShader = glCreateShader;
    realDeleteShader = glDeleteShader;
    realCreateProgram = glCreateProgram;
    realDeleteProgram = glDeleteProgram;
    realGetUniformLocation = glGetUniformLocation;
    realBindVertexArray = glBindVertexArray;
    glCreateShader = countCreateShader;
    glDeleteShader = countDeleteShader;
    glCreateProgram = countCreateProgram;
    glDeleteProgram = countDeleteProgram;
    glGetUniformLocation = countGetUniformLocation;
    glBindVertexArray = countBindVertexArray;
  }
  void TearDown() override {
    // Restores the entry points only once some have been saved. Otherwise GLEW's pointers would be
    // overwritten with null.
    if (realCreateShader) {
      glCreateShader = realCreateShader;
      glDeleteShader = realDeleteShader;
      glCreateProgram = realCreateProgram;
      glDeleteProgram = realDeleteProgram;
      glGetUniformLocation = realGetUniformLocation;
      glBindVertexArray = realBindVertexArray;
    }
    kes::setLogCallback(nullptr);
    // A GL error still pending after the test fails it here, whatever the test checked.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
};

// Draws a full-screen triangle from gl_VertexID alone, with no attributes. Vertex 0 is at (-1,-1),
// 1 at (3,-1) and 2 at (-1,3), which covers the whole clip square. vUV runs from 0 to 1 inside
// that square.
const char* kVertex =
    "#version 410 core\n"
    "out vec2 vUV;\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  vUV = p * 0.5 + 0.5;\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";
// uUnused is declared but never read, so the linker drops it; UniformLocationsAreAskedOncePerBuild
// relies on that.
const char* kFragment =
    "#version 410 core\n"
    "in vec2 vUV;\n"
    "uniform vec4 uColor;\n"
    "uniform float uUnused;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = uColor; }\n";
// Fails to compile in either stage because the variable is undeclared; the tests use it once as
// the vertex shader and once as the fragment shader.
const char* kBroken = "#version 410 core\nvoid main() { undeclared = 1.0; }\n";
// Compiles, but has no main: only the link fails.
const char* kUnlinkable =
    "#version 410 core\n"
    "out vec4 fragColor;\n"
    "void helper() { fragColor = vec4(1.0); }\n";

// Every failure must leave id zero, no shader or program object alive, and exactly one log line
// whose tail after the prefix equals program.log.
TEST_F(GlTest, ProgramBuildsAndFailuresAreLoggedWithoutLeaks) {
  struct Case {
    const char* label;
    const char* vertex;
    const char* fragment;
    const char* logStart;
  };
  const Case cases[] = {
      {"vertex", kBroken, kFragment, "Plex9pro shader 'probe' failed: "},
      {"fragment", kVertex, kBroken, "Plex9pro shader 'probe' failed: "},
      {"link", kVertex, kUnlinkable, "Plex9pro program 'probe' link failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    logLines.clear();
    kes::GlProgram program;
    // The stale text shows that a failed build replaces log rather than appending to it.
    program.log = "stale";
    EXPECT_FALSE(program.build(c.vertex, c.fragment, "probe"));
    EXPECT_EQ(program.id, 0u);
    EXPECT_EQ(shadersAlive, 0);
    EXPECT_EQ(programsAlive, 0);
    ASSERT_EQ(logLines.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(logLines[0].rfind(c.logStart, 0), 0u) << logLines[0];
    // The line carries the driver's message, and `log` holds exactly that message.
    EXPECT_GT(logLines[0].size(), std::string(c.logStart).size());
    EXPECT_EQ(logLines[0].substr(std::string(c.logStart).size()), program.log);
    EXPECT_EQ(program.log.find("stale"), std::string::npos);
  }

  kes::GlProgram good;
  logLines.clear();
  ASSERT_TRUE(good.build(kVertex, kFragment, "good")) << good.log;
  EXPECT_NE(good.id, 0u);
  // Zero shaders while the program is still alive shows that the shader objects go as soon as the
  // link succeeds.
  EXPECT_EQ(shadersAlive, 0) << "shaders are deleted once linked";
  EXPECT_TRUE(logLines.empty());
  // A second release must do nothing; the counter shows that the program was deleted exactly once.
  good.release();
  good.release();
  EXPECT_EQ(programsAlive, 0);
}

TEST_F(GlTest, LongCompilerMessagesKeepTheirFirst4095Characters) {
  // Hundreds of errors make a message far longer than the buffer.
  std::string source = "#version 410 core\nvoid main() {\n";
  for (int i = 0; i < 400; ++i)
    source += "  undeclared_name_number_" + std::to_string(i) + " = 1.0;\n";
  source += "}\n";
  kes::GlProgram program;
  EXPECT_FALSE(program.build(kVertex, source.c_str(), "long"));
  // 400 faulty lines make a message far longer than this, so the exact size shows that a prefix of
  // 4095 characters is kept.
  EXPECT_EQ(program.log.size(), 4095u);
}

// Expects 3 queries: one each for uColor, uMissing and uUnused. A -1 answer is cached too, so the
// second uMissing lookup asks nothing. A rebuild empties the cache, which adds 2 more queries for
// 5 in total.
TEST_F(GlTest, UniformLocationsAreAskedOncePerBuild) {
  kes::GlProgram program;
  ASSERT_TRUE(program.build(kVertex, kFragment, "cache"));
  const GLint color = program.uniform("uColor");
  EXPECT_GE(color, 0);
  EXPECT_EQ(program.uniform("uColor"), color);
  EXPECT_EQ(program.uniform("uMissing"), -1);
  EXPECT_EQ(program.uniform("uMissing"), -1);
  EXPECT_EQ(program.uniform("uUnused"), -1) << "optimised away, so not active";
  EXPECT_EQ(uniformQueries, 3);

  ASSERT_TRUE(program.build(kVertex, kFragment, "cache"));
  EXPECT_GE(program.uniform("uColor"), 0);
  EXPECT_EQ(program.uniform("uMissing"), -1);
  EXPECT_EQ(uniformQueries, 5) << "a rebuild asks again";
  program.release();
  // After release there is no program left to ask, and uniform answers -1.
  EXPECT_EQ(program.uniform("uColor"), -1) << "nothing to ask without a program";
}

// Same uniform as kFragment plus one more: a program of another shape.
const char* kTintFragment =
    "#version 410 core\n"
    "uniform vec4 uColor;\n"
    "uniform vec4 uTint;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = uColor * uTint; }\n";

// Fills an 8 x 8 target with the program's uColor and returns the centre pixel.
uint32_t fillWith(kes::GlProgram& program) {
  // Builds a new 8 x 8 target and triangle on every call and draws uColor = (0,1,0,1), so callers
  // compare against rgba(0,255,0,255).
  kes::test::RenderTarget target(8, 8);
  kes::FullscreenTriangle triangle;
  triangle.create();
  target.bind();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program.id);
  glUniform4f(program.uniform("uColor"), 0.0f, 1.0f, 0.0f, 1.0f);
  triangle.draw();
  const uint32_t centre = target.pixel(4, 4);
  // resetGLState takes the framebuffer, the viewport x, y, width and height, and then 7, as
  // ResetLeavesHostDefaults checks. Here it restores framebuffer 0 and an 8 x 8 viewport.
  kes::resetGLState(0, 0, 0, 8, 8, 7);
  triangle.release();
  return centre;
}

// links() is a running count of links across all tests, so the test works with differences from
// its value at the start.
TEST_F(GlTest, SharedProgramsAreLinkedOncePerContextAndDeletedWithTheLastHolder) {
  const int64_t links = kes::GlProgram::links();
  kes::GlProgram first, second, tinted;
  ASSERT_TRUE(first.buildShared(kVertex, kFragment, "shared"));
  ASSERT_TRUE(second.buildShared(kVertex, kFragment, "shared"));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(kes::GlProgram::links() - links, 1);
  // Other sources under the same name are another program.
  ASSERT_TRUE(tinted.buildShared(kVertex, kTintFragment, "shared"));
  EXPECT_NE(tinted.id, first.id);
  EXPECT_EQ(kes::GlProgram::links() - links, 2);
  // Two objects exist: the one shared by first and second, and tinted's.
  EXPECT_EQ(programsAlive, 2);

  const GLuint id = first.id;
  // Release clears only this holder's id. GL keeps the program while second still holds it.
  first.release();
  EXPECT_EQ(first.id, 0u);
  ASSERT_TRUE(glIsProgram(id));
  EXPECT_EQ(fillWith(second), kes::test::rgba(0, 255, 0, 255)) << "the holder left still draws";
  second.release();
  EXPECT_FALSE(glIsProgram(id));
  EXPECT_TRUE(glIsProgram(tinted.id));
  tinted.release();
  EXPECT_EQ(programsAlive, 0);

  // Nothing of the deleted program is handed out again.
  ASSERT_TRUE(first.buildShared(kVertex, kFragment, "shared"));
  // A third link shows that the cache entry went with the last holder; the deleted id is not
  // handed out again.
  EXPECT_EQ(kes::GlProgram::links() - links, 3);
  EXPECT_EQ(fillWith(first), kes::test::rgba(0, 255, 0, 255));
  first.release();
  EXPECT_EQ(programsAlive, 0);
}

// A program started without waiting draws once ready(), is shared like a built one, and
// a failure ends in failed() with nothing left alive; where the driver compiles in the
// background, polling never waits and a pending program released leaks nothing.
TEST_F(GlTest, StartedProgramsBecomeReadyWithoutWaitingAndFailWithoutLeaks) {
  // Prints which path the driver takes, since the assertions below hold on both.
  std::printf("parallel shader compilation: %s\n", kes::parallelShaderCompile() ? "yes" : "no");
  const int64_t links = kes::GlProgram::links();
  kes::GlProgram first, second;
  first.startShared(kVertex, kFragment, "started");
  EXPECT_TRUE(first.started());
  // The loop only calls ready(), up to 100000 times. Any progress the program needs while it is
  // polled happens inside ready().
  for (int i = 0; i < 100000 && !first.ready(); ++i) {
  }
  ASSERT_TRUE(first.ready());
  EXPECT_FALSE(first.failed());
  EXPECT_EQ(fillWith(first), kes::test::rgba(0, 255, 0, 255));
  second.startShared(kVertex, kFragment, "started");
  // The second start finds the linked program of this context and takes it at once, with no link;
  // the link difference stays at 1.
  EXPECT_TRUE(second.ready()) << "a linked program of the context is taken at once";
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(kes::GlProgram::links() - links, 1);
  first.release();
  second.release();
  EXPECT_EQ(programsAlive, 0);

  for (const char* fragment : {kBroken, kUnlinkable}) {
    kes::GlProgram bad;
    bad.startShared(kVertex, fragment, "bad");
    // Keeps polling through ready() until the failure is seen or the loop limit runs out.
    for (int i = 0; i < 100000 && !bad.failed(); ++i) bad.ready();
    EXPECT_TRUE(bad.failed());
    EXPECT_FALSE(bad.ready());
    EXPECT_EQ(bad.id, 0u);
    EXPECT_FALSE(bad.log.empty());
    bad.release();
    // Release also clears the started state of a failed program.
    EXPECT_FALSE(bad.started());
  }
  kes::GlProgram dropped;
  // Released straight after starting, possibly while still pending. The counters below must still
  // reach zero for both shaders and programs.
  dropped.startShared(kVertex, kTintFragment, "dropped");
  dropped.release();
  EXPECT_EQ(programsAlive, 0);
  EXPECT_EQ(shadersAlive, 0);
}

TEST_F(GlTest, ASharedProgramWhoseNameWentAwayIsBuiltAgain) {
  // What a context that died under its holders leaves: a name that is no longer this
  // program, here even taken by a program of another shape.
  kes::GlProgram gone, other, fresh;
  ASSERT_TRUE(gone.buildShared(kVertex, kFragment, "stale"));
  // Deletes through the saved real entry point, which bypasses the wrapper, so the counter is
  // lowered by hand.
  realDeleteProgram(gone.id);
  --programsAlive;
  // Another program may now receive the freed name. fresh's id differing from other's shows that
  // buildShared does not trust a cached name blindly.
  ASSERT_TRUE(other.build(kVertex, kTintFragment, "other"));
  // Sampled after other.build, so only fresh's link is counted.
  const int64_t links = kes::GlProgram::links();
  ASSERT_TRUE(fresh.buildShared(kVertex, kFragment, "stale"));
  EXPECT_EQ(kes::GlProgram::links() - links, 1);
  EXPECT_NE(fresh.id, other.id);
  EXPECT_EQ(fillWith(fresh), kes::test::rgba(0, 255, 0, 255));
  // The old holder's release deletes nothing: its name may be anyone's now.
  gone.release();
  // other's program is still alive, so gone.release deleted nothing.
  EXPECT_TRUE(glIsProgram(other.id));
  EXPECT_TRUE(glIsProgram(fresh.id));
  const GLuint freshId = fresh.id;
  fresh.release();
  EXPECT_FALSE(glIsProgram(freshId));
  other.release();
  EXPECT_EQ(programsAlive, 0);
}

// Each context has its own cache of shared programs. A second context links its own program even
// though this context holds one with the same name and sources.
TEST_F(GlTest, EachContextHasSharedProgramsOfItsOwn) {
  const uintptr_t mainContext = kes::currentGlContext();
  ASSERT_NE(mainContext, 0u);
  kes::GlProgram here;
  ASSERT_TRUE(here.buildShared(kVertex, kFragment, "per context"));
  const GLuint hereId = here.id;

  uintptr_t threadContext = 0;
  int64_t threadLinks = -1;
  bool builtThere = false, aliveThere = false, goneThere = false;
  uint32_t drawnThere = 0;
  // The thread only records results into the captured locals; they are checked after join, when
  // the thread has finished writing them.
  std::thread([&] {
    kes::tools::ThreadGlContext context;
    // A non-empty result from makeCurrent ends the thread early. threadContext then stays 0, and
    // the first check after join fails.
    if (!context.makeCurrent().empty()) return;
    threadContext = kes::currentGlContext();
    const int64_t links = kes::GlProgram::links();
    kes::GlProgram there;
    builtThere = there.buildShared(kVertex, kFragment, "per context");
    threadLinks = kes::GlProgram::links() - links;
    aliveThere = glIsProgram(there.id);
    drawnThere = fillWith(there);
    const GLuint id = there.id;
    there.release();
    goneThere = !glIsProgram(id);
  }).join();
  EXPECT_NE(threadContext, 0u);
  EXPECT_NE(threadContext, mainContext);
  EXPECT_TRUE(builtThere);
  EXPECT_EQ(threadLinks, 1);
  EXPECT_TRUE(aliveThere);
  EXPECT_EQ(drawnThere, kes::test::rgba(0, 255, 0, 255));
  EXPECT_TRUE(goneThere);

  // This context's program outlived the other's and goes with its own last holder.
  ASSERT_TRUE(glIsProgram(hereId));
  EXPECT_EQ(fillWith(here), kes::test::rgba(0, 255, 0, 255));
  here.release();
  EXPECT_FALSE(glIsProgram(hereId));
  EXPECT_EQ(programsAlive, 0);
}

// A picture whose every row has its own colour, so row order shows in the read-back.
std::shared_ptr<std::vector<uint8_t>> rowPicture(int width, int height) {
  // Each pixel holds R = low byte of y, G = high byte of y, B = x and A = 255; pixel (7, 999), for
  // example, is (231, 3, 7, 255). The shared_ptr lets the stream hold the pixels as their owner.
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &(*pixels)[(size_t(y) * size_t(width) + size_t(x)) * 4];
      p[0] = uint8_t(y);
      p[1] = uint8_t(y >> 8);
      p[2] = uint8_t(x);
      p[3] = 255;
    }
  return pixels;
}

TEST_F(GlTest, StreamTextureUploadsWithinBudgetAndSwapsWhenComplete) {
  const int kSize = 1000;
  auto first = rowPicture(kSize, kSize);
  std::weak_ptr<std::vector<uint8_t>> firstAlive = first;
  kes::StreamTexture stream;
  stream.begin(kes::kTexelRGBA8, kSize, kSize, first->data(), nullptr, first);
  // Drops the test's own reference; the weak_ptr then shows whether the stream's copy still keeps
  // the pixels alive.
  first.reset();
  ASSERT_FALSE(firstAlive.expired()) << "the owner keeps the pixels during the upload";

  const size_t budget = 3u << 20;
  // A row is 1000 * 4 = 4000 bytes, and the budget is 3 << 20 = 3145728 bytes. That fits 786 whole
  // rows in the first step, leaving 214 rows for the second.
  EXPECT_FALSE(stream.step(budget));
  EXPECT_EQ(stream.rowsDone, 786);
  EXPECT_EQ(stream.shown.id, 0u) << "nothing is shown before the upload completes";
  // step returns true only on the step that completes the upload; a later step with nothing to
  // move returns false again.
  EXPECT_TRUE(stream.step(budget));
  EXPECT_NE(stream.shown.id, 0u);
  EXPECT_EQ(stream.staged.id, 0u);
  EXPECT_FALSE(stream.uploading);
  EXPECT_TRUE(firstAlive.expired()) << "the source is dropped once uploaded";
  EXPECT_FALSE(stream.step(budget));
  // texel takes (x, y): B holds x = 3, and R and G hold y = 0.
  EXPECT_EQ(kes::test::texel(stream.shown.id, 3, 0), kes::test::rgba(0, 0, 3, 255));
  EXPECT_EQ(kes::test::texel(stream.shown.id, 7, 999), kes::test::rgba(999 & 255, 999 >> 8, 7, 255));

  // A budget below one row still moves a row; the old picture stays shown meanwhile.
  const GLuint oldShown = stream.shown.id;
  auto second = rowPicture(4, 3);
  stream.begin(kes::kTexelRGBA8, 4, 3, second->data(), nullptr, second);
  // Rows are 16 bytes here, far above a budget of 1, yet one row still moves.
  EXPECT_FALSE(stream.step(1));
  EXPECT_EQ(stream.rowsDone, 1);
  EXPECT_EQ(stream.shown.id, oldShown);
  // Starting again abandons the unfinished upload.
  auto third = rowPicture(2, 2);
  stream.begin(kes::kTexelRGBA8, 2, 2, third->data(), nullptr, third);
  EXPECT_EQ(stream.rowsDone, 0);
  // Rows are 2 * 4 = 8 bytes, so each budget of 8 moves one row. The first step moves row 0, and
  // the second moves row 1 and completes.
  EXPECT_FALSE(stream.step(8));
  EXPECT_TRUE(stream.step(8));
  EXPECT_EQ(stream.shown.width, 2);
  // R holds y = 1 and B holds x = 1, from the third picture.
  EXPECT_EQ(kes::test::texel(stream.shown.id, 1, 1), kes::test::rgba(1, 0, 1, 255));

  // Made ahead: a complete upload stays staged, the shown texture untouched, until it is
  // presented; then it shows in the storage of the same size that was spare.
  std::vector<uint8_t> frame(2 * 2 * 4, 200);
  const GLuint shownBefore = stream.shown.id;
  // No owner is passed, so frame must outlive the upload; it lives to the end of the test.
  stream.begin(kes::kTexelRGBA8, 2, 2, frame.data(), nullptr, nullptr);
  // fill completes the upload without showing it. A second fill moves no bytes, as lastStepBytes
  // shows.
  EXPECT_TRUE(stream.fill(budget));
  EXPECT_TRUE(stream.fill(budget)) << "it stays complete";
  EXPECT_EQ(stream.lastStepBytes, 0u);
  EXPECT_EQ(stream.shown.id, shownBefore);
  EXPECT_EQ(kes::test::texel(stream.shown.id, 1, 1), kes::test::rgba(1, 0, 1, 255));
  // present shows the staged texture and moves the old shown texture into spare, since both are 2
  // x 2.
  stream.present();
  EXPECT_FALSE(stream.uploading);
  EXPECT_NE(stream.shown.id, shownBefore);
  EXPECT_EQ(kes::test::texel(stream.shown.id, 0, 1), kes::test::rgba(200, 200, 200, 200));
  EXPECT_EQ(stream.spare.id, shownBefore);

  // No pixels to read: nothing starts, and no step touches GL.
  stream.begin(kes::kTexelRGBA8, 8, 8, nullptr, nullptr, nullptr);
  EXPECT_FALSE(stream.uploading);
  EXPECT_FALSE(stream.step(budget));
  // A second release must do nothing.
  stream.release();
  stream.release();
  EXPECT_EQ(stream.shown.id, 0u);
}

// Texels that vary in every direction: noise in some bands, slopes in others.
std::vector<uint8_t> unevenPicture(int width, int height, int channels) {
  // Rows fall into bands of 8. Odd bands hold a slope, x*3 + y*5 + c*40, which wraps at 256. Even
  // bands hold the top byte of a linear congruential generator with a fixed seed, so every run
  // gives the same bytes.
  std::vector<uint8_t> px(size_t(width) * size_t(height) * size_t(channels));
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        px[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] =
            (y / 8) % 2 ? uint8_t(x * 3 + y * 5 + c * 40) : uint8_t(seed >> 24);
      }
  return px;
}

// Pack alignment 1 reads odd-width rows tightly, as the CPU levels lay them out. Afterwards the
// alignment goes back to GL's default of 4.
std::vector<uint8_t> readLevel(GLuint texture, int level, GLenum format, size_t bytes) {
  std::vector<uint8_t> back(bytes);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return back;
}

// The levels made on the CPU are the bytes this GL (Mesa) makes with glGenerateMipmap,
// so that a streamed texture looks as one made in one go: odd sides, where a plain
// 2 x 2 average drifts across the level, included.
TEST_F(GlTest, CpuMipLevelsAreTheBytesGlMakes) {
  const struct {
    int channels, width, height;
  } cases[] = {{1, 256, 64}, {1, 301, 77}, {4, 300, 77}, {1, 4096, 37}, {4, 5, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const auto px = unevenPicture(c.width, c.height, c.channels);
    const GLenum format = c.channels == 1 ? GL_RED : GL_RGBA;
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Odd-width rows of one channel are not 4-byte aligned, so unpack alignment 1 reads them
    // tightly.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, c.channels == 1 ? GL_R8 : GL_RGBA8, c.width, c.height, 0,
                 format, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glGenerateMipmap(GL_TEXTURE_2D);
    // The last argument is bytes per channel. The chain leaves out level 0, so levels[l] is GL
    // level l + 1.
    const kes::MipChain chain = kes::makeMipChain(px.data(), c.width, c.height, c.channels, 1);
    int expectedLevels = 0;
    // Halves the longer side until it reaches 1. For 301 that is 150, 75, 37, 18, 9, 4, 2 and 1,
    // which gives 8 levels.
    for (int side = std::max(c.width, c.height); side > 1; side /= 2) ++expectedLevels;
    ASSERT_EQ(int(chain.levels.size()), expectedLevels);
    for (size_t l = 0; l < chain.levels.size(); ++l) {
      const auto& level = chain.levels[l];
      // Each side is floored and never drops below 1; a height of 77 at level 7 is max(77 >> 7, 1)
      // = 1.
      EXPECT_EQ(level.width, std::max(c.width >> (l + 1), 1));
      EXPECT_EQ(level.height, std::max(c.height >> (l + 1), 1));
      EXPECT_TRUE(readLevel(t, int(l + 1), format, level.pixels.size()) == level.pixels)
          << "level " << l + 1;
    }
    glDeleteTextures(1, &t);
  }

  // Two-byte channels are averaged as numbers, not byte by byte.
  const uint8_t wide[] = {0xFF, 0x01, 0x01, 0x00};  // 511 and 1
  // The two-byte values are 0x01FF = 511 and 0x0001 = 1, and their mean is 256 = 0x0100, stored as
  // bytes 00 01. Averaging byte by byte would give 80 00 instead.
  const kes::MipChain w = kes::makeMipChain(wide, 2, 1, 1, 2);
  ASSERT_EQ(w.levels.size(), 1u);
  EXPECT_EQ(w.levels[0].pixels, (std::vector<uint8_t>{0x00, 0x01}));
  // Null pixels and a zero width both give an empty chain rather than an error.
  EXPECT_TRUE(kes::makeMipChain(nullptr, 4, 4, 1, 1).levels.empty());
  EXPECT_TRUE(kes::makeMipChain(wide, 0, 1, 1, 1).levels.empty());
}

// A one-byte texture of odd width and its levels, moved a small budget at a time.
TEST_F(GlTest, StreamTextureMovesEveryLevelWithinTheBudget) {
  const int w = 37, h = 23;
  auto px = std::make_shared<std::vector<uint8_t>>(unevenPicture(w, h, 1));
  auto chain = std::make_shared<kes::MipChain>(kes::makeMipChain(px->data(), w, h, 1, 1));
  // The total covers level 0 and every CPU level, and it must match the bytes the stream reports.
  size_t total = px->size();
  for (const auto& l : chain->levels) total += l.pixels.size();

  kes::StreamTexture stream;
  // Makes a first shown texture, so the test can check that it stays shown throughout the slow
  // upload.
  stream.begin(kes::kTexelR8, 4, 2, px->data(), nullptr, px);  // a first, tiny texture
  ASSERT_TRUE(stream.step(1 << 20));
  const GLuint old = stream.shown.id;

  const size_t budget = 100;  // below 3 rows of level 0
  stream.begin(kes::kTexelR8, w, h, px->data(), chain.get(), px);
  size_t moved = 0;
  int steps = 0;
  while (!stream.step(budget)) {
    ASSERT_LT(++steps, 1000);
    EXPECT_EQ(stream.shown.id, old) << "step " << steps;
    EXPECT_GT(stream.lastStepBytes, 0u);
    EXPECT_LE(stream.lastStepBytes, budget);
    moved += stream.lastStepBytes;
  }
  // The completing step ends the loop before its bytes are added, so they are added here.
  moved += stream.lastStepBytes;
  EXPECT_EQ(moved, total);
  // At most budget bytes move per step, so at least total / budget steps are needed.
  EXPECT_GE(steps + 1, int(total / budget)) << "the budget is used, not exceeded";
  EXPECT_NE(stream.shown.id, old);
  EXPECT_TRUE(readLevel(stream.shown.id, 0, GL_RED, px->size()) == *px);
  for (size_t l = 0; l < chain->levels.size(); ++l)
    EXPECT_TRUE(readLevel(stream.shown.id, int(l + 1), GL_RED, chain->levels[l].pixels.size()) ==
                chain->levels[l].pixels)
        << "level " << l + 1;
  GLint maxLevel = -1;
  glBindTexture(GL_TEXTURE_2D, stream.shown.id);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The maximum level equals the number of CPU levels, so sampling stops at the last level
  // uploaded.
  EXPECT_EQ(maxLevel, int(chain->levels.size()));

  // Two more of the same size: the second fills the storage the first replaced, and
  // every level of it is the new picture's.
  const GLuint firstOfSize = stream.shown.id;
  for (int round = 1; round <= 2; ++round) {
    auto next = std::make_shared<std::vector<uint8_t>>(*px);
    // XOR with 0x5A or 0xB4 changes every byte, so stale texels from the earlier picture would
    // show up in the comparison.
    for (uint8_t& b : *next) b = uint8_t(b ^ (0x5A * round));
    auto nextChain = std::make_shared<kes::MipChain>(kes::makeMipChain(next->data(), w, h, 1, 1));
    stream.begin(kes::kTexelR8, w, h, next->data(), nextChain.get(), next);
    if (round == 2) {
      // Round 1's present put the first texture of this size into spare, and round 2's begin takes
      // that spare as its staging storage.
      EXPECT_EQ(stream.staged.id, firstOfSize) << "storage reused";
    }
    while (!stream.step(1 << 20)) {
    }
    EXPECT_TRUE(readLevel(stream.shown.id, 0, GL_RED, next->size()) == *next);
    for (size_t l = 0; l < nextChain->levels.size(); ++l)
      EXPECT_TRUE(readLevel(stream.shown.id, int(l + 1), GL_RED,
                            nextChain->levels[l].pixels.size()) == nextChain->levels[l].pixels)
          << "round " << round << " level " << l + 1;
  }
  stream.release();
  // Release frees the spare texture too, not only the shown one.
  EXPECT_EQ(stream.spare.id, 0u);
}

TEST_F(GlTest, MeshBufferGrowsByHalfPlusAKilobyte) {
  kes::GlMesh mesh;
  std::vector<float> floats(14, 0.5f);
  mesh.upload(floats.data(), floats.size(), {2, 2, 2, 1});
  EXPECT_EQ(mesh.vertexCount, 2);
  // 14 floats are 56 bytes, and capacity is 56 + 56 / 2 + 1024 = 1108. The layout {2,2,2,1} is 7
  // floats per vertex, which gives 2 vertices.
  EXPECT_EQ(mesh.capacity, 1108u);
  const GLuint buffer = mesh.vertexBuffer;

  floats.assign(250, 0.25f);  // 1000 bytes
  mesh.upload(floats.data(), floats.size(), {2, 2, 2, 1});
  // 1000 bytes fit within 1108, so the buffer is neither grown nor replaced. 250 / 7 rounds down
  // to 35 vertices.
  EXPECT_EQ(mesh.capacity, 1108u);
  EXPECT_EQ(mesh.vertexCount, 35);
  EXPECT_EQ(mesh.vertexBuffer, buffer);

  floats.assign(500, 0.25f);  // 2000 bytes
  mesh.upload(floats.data(), floats.size(), {4});
  // 2000 bytes exceed 1108, so capacity becomes 2000 + 1000 + 1024 = 4024. The layout {4} gives
  // 500 / 4 = 125 vertices.
  EXPECT_EQ(mesh.capacity, 4024u);
  EXPECT_EQ(mesh.vertexCount, 125);
  GLint size = 0;
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(size, 4024);

  mesh.upload(floats.data(), floats.size(), {});
  EXPECT_EQ(mesh.vertexCount, 0) << "no layout, no vertices";

  mesh.release();
  // Zeroed right before draw, so only binds made by draw itself are counted.
  vertexArrayBinds = 0;
  mesh.draw(GL_TRIANGLES);
  EXPECT_EQ(vertexArrayBinds, 0) << "a released mesh makes no GL call";
  EXPECT_EQ(mesh.capacity, 0u);
}

TEST_F(GlTest, MeshAndTriangleDrawWhatTheyHold) {
  kes::test::RenderTarget target(8, 8);
  kes::GlProgram program;
  ASSERT_TRUE(program.build(kVertex, kFragment, "fill"));
  kes::FullscreenTriangle triangle;
  triangle.create();
  target.bind();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program.id);
  glUniform4f(program.uniform("uColor"), 1.0f, 0.0f, 0.0f, 1.0f);
  triangle.draw();
  // The full-screen triangle covers both corners of the target.
  EXPECT_EQ(target.pixel(0, 0), kes::test::rgba(255, 0, 0, 255));
  EXPECT_EQ(target.pixel(7, 7), kes::test::rgba(255, 0, 0, 255));

  // One attribute, two floats each: a triangle over the lower-left half.
  const char* meshVertex =
      "#version 410 core\n"
      "layout(location = 0) in vec2 aPos;\n"
      "void main() { gl_Position = vec4(aPos, 0.0, 1.0); }\n";
  const char* meshFragment =
      "#version 410 core\n"
      "uniform vec4 uColor;\n"
      "out vec4 fragColor;\n"
      "void main() { fragColor = uColor; }\n";
  kes::GlProgram meshProgram;
  ASSERT_TRUE(meshProgram.build(meshVertex, meshFragment, "mesh"));
  kes::GlMesh mesh;
  const float corners[] = {-1, -1, 1, -1, -1, 1};
  // Six floats with a layout of {2} make 3 vertices. Pixel (0,0) lies in the triangle's lower-left
  // half, while (7,7) lies outside it and stays red.
  mesh.upload(corners, 6, {2});
  glUseProgram(meshProgram.id);
  glUniform4f(meshProgram.uniform("uColor"), 0.0f, 0.0f, 1.0f, 1.0f);
  mesh.draw(GL_TRIANGLES);
  EXPECT_EQ(target.pixel(0, 0), kes::test::rgba(0, 0, 255, 255));
  EXPECT_EQ(target.pixel(7, 7), kes::test::rgba(255, 0, 0, 255));

  kes::resetGLState(0, 0, 0, 8, 8, 7);
  mesh.release();
  triangle.release();
  triangle.release();
  program.release();
  meshProgram.release();
}

TEST_F(GlTest, ResetLeavesHostDefaults) {
  kes::test::RenderTarget target(4, 4);
  kes::GlTexture texture;
  const uint8_t pixels[4] = {1, 2, 3, 4};
  texture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, pixels, true, false, true);
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0) << "create leaves nothing bound";
  // The texture is bound on units 0 to 7 and unit 7 is left active, so the reset must both unbind
  // the units and return the active unit to GL_TEXTURE0.
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture.id);
  }
  kes::GlProgram program;
  ASSERT_TRUE(program.build(kVertex, kFragment, "state"));
  glUseProgram(program.id);
  kes::GlMesh mesh;
  const float two[] = {0, 0};
  mesh.upload(two, 2, {2});
  glBindVertexArray(mesh.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Blending is on with non-default factors and GL_MAX. The reset must turn blending off and
  // restore GL_ONE, GL_ZERO and GL_FUNC_ADD.
  glBlendEquation(GL_MAX);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // The framebuffer is the target's and the viewport is (1, 2, 3, 2); the checks below read both
  // back.
  kes::resetGLState(target.framebuffer(), 1, 2, 3, 2, 7);
  EXPECT_EQ(kes::test::boundTextureUnits(7), "");
  GLint value = -1;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE0);
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  EXPECT_EQ(value, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
  EXPECT_EQ(value, GL_ZERO);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
  EXPECT_EQ(value, GL_FUNC_ADD);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(GLuint(value), target.framebuffer());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[1], 2);
  EXPECT_EQ(viewport[2], 3);
  EXPECT_EQ(viewport[3], 2);

  // Returns to the default framebuffer before the objects are released.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  texture.release();
  // A second release must do nothing and leaves width at 0.
  texture.release();
  EXPECT_EQ(texture.width, 0);
  mesh.release();
  program.release();
}

}  // namespace
