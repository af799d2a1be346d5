// The effect's input video as hosts really hand it over: with filters of the host's
// choosing, among them a minification filter that asks for mipmaps the texture does not
// have (GL then samples it as black). The video must show in the underlay and in the
// letters alike, and the host's texture and sampler bindings must come back untouched.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;

// The picture is smaller than its texture and than the output: no scale is exactly 1.
constexpr int kW = 96, kH = 54, kVideoW = 80, kVideoH = 45, kHardW = 128, kHardH = 64;

struct TextureState {
  GLint minFilter, magFilter, wrapS, wrapT, baseLevel, maxLevel;
  bool operator==(const TextureState& o) const {
    return minFilter == o.minFilter && magFilter == o.magFilter && wrapS == o.wrapS &&
           wrapT == o.wrapT && baseLevel == o.baseLevel && maxLevel == o.maxLevel;
  }
};

TextureState stateOf(GLuint texture) {
  TextureState s{};
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.magFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s.wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &s.wrapT);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &s.baseLevel);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &s.maxLevel);
  glBindTexture(GL_TEXTURE_2D, 0);
  return s;
}

void setState(GLuint texture, const TextureState& s) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.magFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s.wrapS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, s.wrapT);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Opaque pixels with no colour: what an incomplete texture samples as. The test pattern
// has none (its blue never drops below 40).
int blackPixels(const Picture& p) {
  int n = 0;
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    n += p.rgba[i + 3] > 200 && p.rgba[i] < 12 && p.rgba[i + 1] < 12 && p.rgba[i + 2] < 12;
  return n;
}

int inkPixels(const Picture& p) {
  int n = 0;
  for (size_t i = 3; i < p.rgba.size(); i += 4) n += p.rgba[i] > 200;
  return n;
}

double meanChannel(const Picture& p, int c) {
  double sum = 0;
  for (size_t i = size_t(c); i < p.rgba.size(); i += 4) sum += p.rgba[i];
  return sum / double(p.rgba.size() / 4);
}

struct Scene {
  const char* name;
  const char* useVideo;
  const char* source;
  const char* background;
  const char* text;
};

// The video alone under no text, and the video as the picture over nothing.
const Scene kScenes[] = {
    {"underlay", "Off", "Text", "Video", ""},
    {"video as the picture", "As Image", "Image", "Transparent", "HW"},
};

// Filters and wrapping hosts set on the textures they hand over.
const TextureState kHostStates[] = {
    {GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 0, 1000},
    {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 0, 1000},
    {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT, GL_MIRRORED_REPEAT, 0, 1000},
    {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_REPEAT, GL_REPEAT, 0, 1000},
};

Picture settledFrame(FfglHost& host) {
  // The text strip is built in the background; the frame is final once it stops changing.
  Picture last, out;
  std::string error;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_TRUE(host.renderFrame(out, error)) << error;
    if (out.rgba == last.rgba && inkPixels(out) > 0) break;
    last = out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return out;
}

TEST(HostTextureTest, VideoShowsWhateverFiltersTheHostSet) {
  KES_REQUIRE_GL();
  const Picture video = tools::testPattern(kVideoW, kVideoH);
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(KES_WORDLOOP_FX, error)) << error;
    ASSERT_TRUE(host.instantiate(kW, kH, error)) << error;
    for (const auto& [name, value] :
         {std::pair{"Use Video", scene.useVideo}, {"Source", scene.source},
          {"Background", scene.background}, {"Speed", "0"}, {"Scale", "0.9"}, {"Text", scene.text},
          {"Font Style", "Bold"}})
      ASSERT_TRUE(host.setParam(name, value, error)) << error;

    Picture reference;
    for (const TextureState& hostState : kHostStates) {
      char trace[64];
      std::snprintf(trace, sizeof trace, "host minification filter 0x%04X", unsigned(hostState.minFilter));
      SCOPED_TRACE(trace);
      ASSERT_TRUE(host.setInput(video, kHardW, kHardH));
      setState(host.inputTexture(), hostState);
      const Picture frame = settledFrame(host);

      EXPECT_GT(inkPixels(frame), kW * kH / 20) << "nothing drawn";
      EXPECT_EQ(blackPixels(frame), 0) << "the video sampled as black";
      if (&hostState == &kHostStates[0]) {
        reference = frame;
        if (scene.background == std::string("Video")) {
          // The underlay covers the output: its colours are the video's.
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(meanChannel(frame, c), meanChannel(video, c), 8.0) << "channel " << c;
        }
      } else {
        // The plug-in's own filtering decides, not the host's: the same picture as with
        // a plainly filtered texture.
        int differing = 0;
        for (size_t i = 0; i < frame.rgba.size(); ++i)
          differing += std::abs(frame.rgba[i] - reference.rgba[i]) > 2;
        EXPECT_EQ(differing, 0);
      }
      EXPECT_TRUE(stateOf(host.inputTexture()) == hostState) << "the host's texture was changed";
      EXPECT_TRUE(host.stateFaults().empty()) << host.stateFaults().back();
    }
  }
}

}  // namespace
}  // namespace kes::test
