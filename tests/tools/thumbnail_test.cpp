// The plug-in browser's thumbnail query, asked the way hosts ask it: a size query with no
// buffer, then the pixels, each word 0xRRGGBBAA in the machine's byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/ffgl_host.h"

namespace {

using namespace kes::ffgl;
using kes::tools::FfglHost;

constexpr FFUInt32 kSourceThumbnail[] = {
#include "plugins/thumbnail_wordloop.inc"
};
constexpr FFUInt32 kEffectThumbnail[] = {
#include "plugins/thumbnail_wordloop_fx.inc"
};

FFMixed pointer(void* p) {
  FFMixed m;
  m.PointerValue = p;
  return m;
}
FFUInt32 low(FFMixed m) { return FFUInt32(uintptr_t(m.PointerValue)); }

TEST(Thumbnail, EachBuildAnswersWithItsDefaultLook) {
  const struct {
    const char* library;
    const FFUInt32* expected;
  } builds[] = {{KES_WORDLOOP_SOURCE, kSourceThumbnail}, {KES_WORDLOOP_EFFECT, kEffectThumbnail}};
  for (const auto& build : builds) {
    SCOPED_TRACE(build.library);
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(build.library, error)) << error;
    EXPECT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(nullptr), nullptr)), FF_FAIL);

    GetThumbnailStruct size{0, 0, nullptr};
    ASSERT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(&size), nullptr)), FF_SUCCESS);
    EXPECT_EQ(size.width, 160u);
    EXPECT_EQ(size.height, 120u);
    ASSERT_EQ(size.width, build.expected[0]);
    ASSERT_EQ(size.height, build.expected[1]);

    // A guard after the buffer shows that nothing beyond width x height words is written.
    const size_t bytes = size_t(size.width) * size.height * 4;
    std::vector<uint8_t> buffer(bytes + 16, 0xEE);
    GetThumbnailStruct pixels{0, 0, buffer.data()};
    ASSERT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(&pixels), nullptr)), FF_SUCCESS);
    EXPECT_EQ(pixels.width, size.width);
    for (size_t i = bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;

    const FFUInt32* words = build.expected + 2;
    EXPECT_EQ(std::memcmp(buffer.data(), words, bytes), 0);
    // Little-endian words: alpha, blue, green, red in memory. The thumbnail is opaque.
    bool sawColour = false;
    for (size_t i = 0; i < size_t(size.width) * size.height; ++i) {
      const uint8_t* px = &buffer[i * 4];
      ASSERT_EQ(px[0], 0xFF) << "pixel " << i << " alpha";
      ASSERT_EQ(px[3], uint8_t(words[i] >> 24)) << "pixel " << i << " red";
      ASSERT_EQ(px[1], uint8_t(words[i] >> 8)) << "pixel " << i << " blue";
      sawColour = sawColour || px[1] != 0 || px[2] != 0 || px[3] != 0;
    }
    EXPECT_TRUE(sawColour) << "a thumbnail of nothing";
    host.unload();
  }
}

TEST(Thumbnail, APluginWithoutOneSaysSo) {
  FfglHost host;
  std::string error;
  ASSERT_TRUE(host.load(KES_PROBE_PLUGIN, error)) << error;
  GetThumbnailStruct size{7, 7, nullptr};
  EXPECT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(&size), nullptr)), FF_FAIL);
  EXPECT_EQ(size.width, 0u);
  EXPECT_EQ(size.height, 0u);
  host.unload();
}

}  // namespace
