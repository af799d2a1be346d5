// The text asset on the headless GL context: uploads, mipmaps, release and the uniforms
// of bind().
#include "text/text_asset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/gl_context.h"
#include "tests/text/font_files.h"
#include "text/glyph_field.h"
#include "text/strip_builder.h"

namespace kes {
namespace {

using fonts::Strip;
using fonts::StripRequest;

// Builds the catalogue once, on the first call, from the one test face; both the builder lambdas
// on the worker and the test thread read the same instance, so "DejaVu Sans" resolves the same way
// on both.
const fonts::Catalogue& dejaVu() {
  static const fonts::Catalogue catalogue = [] {
    fonts::Face f;
    f.path = test::systemFont(test::kDejaVuSans);
    f.family = "DejaVu Sans";
    f.style = "Book";
    return fonts::buildFamilies({f});
  }();
  return catalogue;
}

// Frames until a strip is installed or the build ended without one.
bool frameUntilIdle(TextAsset& asset, const StripRequest& r, bool* installed = nullptr) {
  // Bounded at 20000 frames with a 1 ms sleep each, so a stuck build fails the test instead of
  // hanging it. The request is set again before every poll, as each frame does, and `installed` is
  // OR-ed so that an install on any poll counts, not only one on the last.
  for (int i = 0; i < 20000; ++i) {
    asset.setRequest(r);
    const bool now = asset.poll();
    if (installed) *installed = *installed || now;
    if (!asset.busy()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The base request that the tests copy and then change in text, size or magnification.
StripRequest hello() {
  StripRequest r;
  r.text = "Hello";
  r.family = "DejaVu Sans";
  r.padRatio = 0.22f;
  return r;
}

// Binds, queries and unbinds to 0, so no texture is left bound when later tests check state; `v`
// starts at -1 so that a query that writes nothing shows.
GLint levelSize(GLuint texture, int level, GLenum what) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

class TextAssetGl : public ::testing::Test {
 protected:
  void SetUp() override { KES_REQUIRE_GL(); }
};

// The builder counts its calls, and `expected` is built directly, outside the asset, so it serves
// as a reference without adding to `builds`.
TEST_F(TextAssetGl, UploadsTheStripAndKeepsOnlyItsLayout) {
  std::atomic<int> builds{0};
  TextAsset asset([&builds](const StripRequest& r) {
    ++builds;
    return fonts::buildStrip(dejaVu(), r);
  });
  const auto expected = fonts::buildStrip(dejaVu(), hello());
  bool installed = false;
  ASSERT_TRUE(frameUntilIdle(asset, hello(), &installed));
  ASSERT_TRUE(installed);
  const GLuint id = asset.textureId();
  ASSERT_NE(id, 0u);
  const Strip& c = asset.current();
  // After the upload the asset drops its copy of the texels and keeps only the layout fields that
  // bind() needs.
  EXPECT_TRUE(c.pixels.empty());
  EXPECT_EQ(c.stripW, expected->stripW);
  EXPECT_EQ(c.texH, expected->texH);
  EXPECT_EQ(c.glyphX, expected->glyphX);
  EXPECT_EQ(c.fontName, "DejaVu Sans Book");
  EXPECT_EQ(c.hash, fonts::requestHash(hello()));
  EXPECT_EQ(levelSize(id, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
  // Texels as built, rows of odd width included.
  std::vector<uint8_t> back(expected->pixels.size());
  glBindTexture(GL_TEXTURE_2D, id);
  // Pack alignment 1, because with the default of 4 each row of a width that is not a multiple of
  // 4 would be padded on readback and `back` would not match; it is put back to 4 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_TRUE(back == expected->pixels);

  // Context lost and made again: the unchanged request builds and uploads once more.
  asset.releaseGL();
  EXPECT_EQ(asset.textureId(), 0u);
  // The texels were dropped at upload, so the new context needs a fresh build. `builds` reaches 2:
  // one build before the release and one after it.
  EXPECT_EQ(asset.current().stripW, expected->stripW) << "layout stays until the new strip";
  installed = false;
  ASSERT_TRUE(frameUntilIdle(asset, hello(), &installed));
  EXPECT_TRUE(installed);
  EXPECT_NE(asset.textureId(), 0u);
  EXPECT_EQ(builds.load(), 2);
  asset.releaseGL();
}

// `size` must be texW × texH, one byte per texel of the R8 level 0; uses the same alignment
// handling as above.
std::vector<uint8_t> readBack(GLuint id, size_t size) {
  std::vector<uint8_t> back(size);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return back;
}

// A failing build after a good one: the good strip and its texture stay on screen.
TEST_F(TextAssetGl, FailedBuildKeepsThePreviousStrip) {
  // An empty catalogue makes the build for "fails" return a strip with `ok` false, while every
  // other text builds normally.
  TextAsset asset([](const StripRequest& r) {
    return fonts::buildStrip(r.text == "fails" ? fonts::Catalogue{} : dejaVu(), r);
  });
  const auto good = fonts::buildStrip(dejaVu(), hello());
  ASSERT_TRUE(frameUntilIdle(asset, hello()));
  const GLuint id = asset.textureId();
  ASSERT_NE(id, 0u);

  StripRequest failing = hello();
  failing.text = "fails";
  bool installed = false;
  // A failed build never reports an install. The texture id, its width and its texels, read back,
  // all stay those of the good strip, so the upload did not touch the old texture.
  ASSERT_TRUE(frameUntilIdle(asset, failing, &installed));
  EXPECT_FALSE(installed);
  EXPECT_EQ(asset.textureId(), id);
  EXPECT_TRUE(asset.current().ok);
  EXPECT_EQ(asset.current().hash, good->hash);
  EXPECT_EQ(asset.current().stripW, good->stripW);
  EXPECT_EQ(asset.current().glyphX, good->glyphX);
  EXPECT_EQ(levelSize(id, 0, GL_TEXTURE_WIDTH), good->texW);
  EXPECT_TRUE(readBack(id, good->pixels.size()) == good->pixels);
  asset.releaseGL();
}

// The context goes while a build runs: the finished strip lands in a new texture, and
// the unchanged request is built once more for the new context.
TEST_F(TextAssetGl, ReleaseWhileABuildRuns) {
  // The test thread holds `gate` from the start, so every build blocks in its lock_guard until
  // `closed.unlock()`; this keeps the first build in flight across releaseGL().
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<int> builds{0};
  TextAsset asset([&](const StripRequest& r) {
    std::lock_guard<std::mutex> wait(gate);
    ++builds;
    return fonts::buildStrip(dejaVu(), r);
  });
  asset.setRequest(hello());
  // Returns false because the build is still held at the gate.
  EXPECT_FALSE(asset.poll());
  asset.releaseGL();
  EXPECT_EQ(asset.textureId(), 0u);
  asset.setRequest(hello());
  EXPECT_FALSE(asset.poll());
  closed.unlock();
  bool installed = false;
  // Once the gate opens, the held build finishes and the same request is built again for the new
  // context; `builds` ends at 2, and the texels read back match a direct build.
  ASSERT_TRUE(frameUntilIdle(asset, hello(), &installed));
  EXPECT_TRUE(installed);
  EXPECT_EQ(builds.load(), 2);
  const auto expected = fonts::buildStrip(dejaVu(), hello());
  ASSERT_NE(asset.textureId(), 0u);
  EXPECT_TRUE(readBack(asset.textureId(), expected->pixels.size()) == expected->pixels);
  asset.releaseGL();
}

// A hand-made strip 4096 × 1000 with every texel at 200. Its numbers agree with each other: 4 rows
// × 250 = 1000 = texH, and seg plus two margins, 4044 + 2 × 26, makes 4096 = texW.
TEST_F(TextAssetGl, LargeStripGetsItsFullMipmapChain) {
  TextAsset asset([](const StripRequest& r) {
    auto s = std::make_shared<Strip>();
    s->ok = true;
    s->stripW = 12000;
    s->stripH = 250;
    s->texW = 4096;
    s->texH = 1000;
    s->seg = 4044;
    s->rows = 4;
    s->margin = 26;
    s->pad = 22;
    s->pixels.assign(4096u * 1000u, 200);
    s->hash = fonts::requestHash(r);
    return std::shared_ptr<const Strip>(s);
  });
  bool installed = false;
  ASSERT_TRUE(frameUntilIdle(asset, hello(), &installed));
  ASSERT_TRUE(installed);
  const GLuint id = asset.textureId();
  EXPECT_EQ(levelSize(id, 0, GL_TEXTURE_WIDTH), 4096);
  EXPECT_EQ(levelSize(id, 0, GL_TEXTURE_HEIGHT), 1000);
  // Each mip level halves both sides, rounding down, with 1 as the floor. At level 9, 4096 >> 9 =
  // 8 and 1000 >> 9 = 1; at level 12, 4096 >> 12 = 1, so levels 0 to 12 make up the full chain.
  EXPECT_EQ(levelSize(id, 9, GL_TEXTURE_WIDTH), 8);
  EXPECT_EQ(levelSize(id, 9, GL_TEXTURE_HEIGHT), 1);
  EXPECT_EQ(levelSize(id, 12, GL_TEXTURE_WIDTH), 1);
  EXPECT_EQ(levelSize(id, 12, GL_TEXTURE_HEIGHT), 1);
  uint8_t top = 0;
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Level 12 holds one texel. Averaging a field that is all 200 gives 200, so this value shows
  // that the chain was generated from the uploaded data.
  glGetTexImage(GL_TEXTURE_2D, 12, GL_RED, GL_UNSIGNED_BYTE, &top);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(top, 200) << "the mipmaps were generated from the texels";
  asset.releaseGL();
}

// A magnified request: the 16-bit texels go up as built, without mip levels, and bind
// tells the shader the channel range in the margin's place.
TEST_F(TextAssetGl, UploadsAMultiChannelStrip) {
  StripRequest r = hello();
  r.size = 256.0f;
  r.magnified = true;
  TextAsset asset([](const StripRequest& q) { return fonts::buildStrip(dejaVu(), q); });
  // Size 256 with `magnified` set must yield a multi-channel strip, or the rest of the test would
  // check the R8 path.
  const auto expected = fonts::buildStrip(dejaVu(), r);
  ASSERT_TRUE(expected->multiChannel);
  bool installed = false;
  ASSERT_TRUE(frameUntilIdle(asset, r, &installed));
  ASSERT_TRUE(installed);
  const GLuint id = asset.textureId();
  EXPECT_TRUE(asset.current().multiChannel);
  EXPECT_TRUE(asset.current().multi.empty());
  EXPECT_EQ(levelSize(id, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA16);
  // `multi` holds four 16-bit values per texel, so it is read back as GL_RGBA / GL_UNSIGNED_SHORT
  // into a vector of the same size.
  std::vector<uint16_t> back(expected->multi.size());
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, back.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_TRUE(back == expected->multi);

  GlProgram program;
  // The fragment shader uses all three uniforms so that the linker keeps them active; an unused
  // uniform would have no location to query.
  ASSERT_TRUE(program.build(
      "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n",
      "#version 410 core\nuniform sampler2D uText;\nuniform vec4 uTI0;\nuniform vec4 uTI1;\n"
      "out vec4 color;\nvoid main() { color = texture(uText, uTI0.xy / uTI1.xy) + uTI0 + uTI1; }\n",
      "strip test"));
  glUseProgram(program.id);
  asset.bind(program, 0, "uText", "uTI0", "uTI1");
  std::vector<float> v(4, 0.0f);
  glGetUniformfv(program.id, program.uniform("uTI1"), v.data());
  // In the multi-channel case the third slot of uTI1 carries the negated channel range where a
  // single-channel strip sends its margin.
  EXPECT_EQ(v, (std::vector<float>{float(expected->texW), float(expected->texH), -fonts::kMultiChannelRange,
                                   expected->pad}));
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  asset.releaseGL();
}

// Strips whose texels and size follow the text, built on the spot.
std::shared_ptr<const Strip> unevenStrip(const StripRequest& r) {
  auto s = std::make_shared<Strip>();
  s->ok = true;
  s->texW = s->stripW = 100 + 37 * int(r.text.size());
  s->texH = s->stripH = 41;
  s->pixels.resize(size_t(s->texW) * size_t(s->texH));
  for (size_t i = 0; i < s->pixels.size(); ++i)
    s->pixels[i] = uint8_t(i * 7 + size_t(r.text[0]) * (i / size_t(s->texW)));
  s->pad = 4;
  s->hash = fonts::requestHash(r);
  return s;
}

// Polls (without waiting for the worker) until the asset takes a finished build.
void pollUntilTaken(TextAsset& asset, const StripRequest& r) {
  // Stops as soon as a finished build has been taken into the upload stream; it sleeps only while
  // nothing has been taken, and it does not wait for the upload to end.
  for (int i = 0; i < 20000 && !asset.stream().uploading; ++i) {
    asset.setRequest(r);
    asset.poll();
    if (!asset.stream().uploading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(TextAssetGl, StripsArriveInSlicesAndOnlyWholeOnesAreShown) {
  TextAsset asset(unevenStrip);
  const size_t budget = 1000;
  // At 1000 bytes a poll, the 285 × 41 = 11685-byte first strip needs about a dozen steps, which
  // leaves room for the `polls >= 5` check.
  asset.setUploadBudget(budget);
  StripRequest first = hello(), second = hello(), third = hello();
  second.text = "Wordloop";
  third.text = "Third text";

  // Nothing on screen yet: nothing is shown until the first strip is whole.
  pollUntilTaken(asset, first);
  ASSERT_TRUE(asset.stream().uploading);
  int polls = 1;
  while (asset.textureId() == 0) {
    ASSERT_LT(polls, 1000);
    EXPECT_TRUE(asset.busy());
    EXPECT_EQ(asset.current().stripW, 0) << "the layout waits for the texture";
    EXPECT_LE(asset.stream().lastStepBytes, budget);
    asset.setRequest(first);
    asset.poll();
    ++polls;
  }
  EXPECT_GE(polls, 5);
  EXPECT_EQ(asset.current().hash, fonts::requestHash(first));
  const GLuint firstId = asset.textureId();

  // A second strip, and a third that comes while the second is on its way: the first
  // stays shown throughout, then the third shows whole; the second never does.
  asset.setUploadBudget(1);  // a row per poll: the second takes some 60 polls
  pollUntilTaken(asset, second);
  ASSERT_TRUE(asset.stream().uploading);
  // The source pointer identifies the strip being uploaded. The loop ends when it changes, that is
  // when the third strip replaces the second in the stream.
  const uint8_t* secondPixels = asset.stream().source;
  for (int i = 0; i < 20000 && asset.stream().source == secondPixels; ++i) {
    EXPECT_EQ(asset.textureId(), firstId);
    asset.setRequest(third);
    asset.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Until the asset is idle, each frame shows either the first strip, with its own hash, or the
  // third, and never the second.
  for (int i = 0; i < 20000 && asset.busy(); ++i) {
    EXPECT_TRUE(asset.textureId() == firstId ||
                asset.current().hash == fonts::requestHash(third));
    if (asset.textureId() == firstId) {
      EXPECT_EQ(asset.current().hash, fonts::requestHash(first));
    }
    asset.setRequest(third);
    asset.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(asset.busy());
  EXPECT_EQ(asset.current().hash, fonts::requestHash(third));
  const auto expected = unevenStrip(third);
  EXPECT_EQ(asset.current().texW, expected->texW);
  // Read back at the third strip's size, 470 × 41.
  EXPECT_TRUE(readBack(asset.textureId(), expected->pixels.size()) == expected->pixels);
  asset.releaseGL();
}

TEST_F(TextAssetGl, BindSendsTheLayoutVectors) {
  GlProgram program;
  ASSERT_TRUE(program.build(
      "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n",
      "#version 410 core\nuniform sampler2D uText;\nuniform vec4 uTI0;\nuniform vec4 uTI1;\n"
      "out vec4 color;\nvoid main() { color = texture(uText, uTI0.xy / uTI1.xy) + uTI0 + uTI1; }\n",
      "strip test"));
  glUseProgram(program.id);
  auto vec = [&](const char* name) {
    std::vector<float> v(4, -1.0f);
    glGetUniformfv(program.id, program.uniform(name), v.data());
    return v;
  };
  auto boundTexture = [] {
    GLint t = -1;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    return t;
  };

  TextAsset asset([](const StripRequest& r) { return fonts::buildStrip(dejaVu(), r); });
  // Bound before any strip exists: the defaults put 1 in uTI1's x and y, so a shader that divides
  // by uTI1.xy, as this one does, never divides by zero; texture 0 is bound.
  asset.bind(program, 0, "uText", "uTI0", "uTI1");
  EXPECT_EQ(vec("uTI0"), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(vec("uTI1"), (std::vector<float>{1, 1, 0, 1}));
  EXPECT_EQ(boundTexture(), 0);

  ASSERT_TRUE(frameUntilIdle(asset, hello()));
  asset.bind(program, 0, "uText", "uTI0", "uTI1");
  const Strip& c = asset.current();
  // uTI0 carries stripW, stripH, seg and rows, and uTI1 carries texW, texH, margin and pad, each
  // cast to float.
  EXPECT_EQ(vec("uTI0"), (std::vector<float>{float(c.stripW), float(c.stripH), float(c.seg), float(c.rows)}));
  EXPECT_EQ(vec("uTI1"), (std::vector<float>{float(c.texW), float(c.texH), float(c.margin), c.pad}));
  EXPECT_EQ(boundTexture(), static_cast<GLint>(asset.textureId()));
  GLint sampler = -1;
  glGetUniformiv(program.id, program.uniform("uText"), &sampler);
  // The sampler uniform names texture unit 0, the unit passed to bind().
  EXPECT_EQ(sampler, 0);

  // Unbinds and releases everything so that the next test starts from clean GL state.
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  asset.releaseGL();
  program.release();
}

}  // namespace
}  // namespace kes
