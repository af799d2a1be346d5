// The plug-in browser's thumbnail query, asked the way hosts ask it: a size query with no
// buffer, then the pixels, each word 0xRRGGBBAA in the machine's byte order. Where the
// preview renderer runs, the answer must be the plug-in's default look as it renders now.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace {

using namespace kes::ffgl;
using kes::tools::FfglHost;

#ifdef KES_PREVIEW_EXE
// The first frame of the default look, rendered by the preview tool as the words of a
// thumbnail source file: width, height, then one 0xRRGGBBAA word per pixel.
std::vector<FFUInt32> renderDefaultLook(const std::string& library) {
  kes::test::TempDir dir;
  const std::string out = dir.file("thumbnail.inc");
  const std::string command = std::string("\"") + KES_PREVIEW_EXE + "\" --plugin \"" + library +
                              "\" --size 160x120 --frames 1 --quiet --thumbnail \"" + out +
                              "\" > /dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(out);
  std::vector<FFUInt32> words;
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("//", 0) == 0) continue;
    std::istringstream items(line);
    std::string item;
    while (std::getline(items, item, ','))
      if (item.find_first_not_of(" \t") != std::string::npos)
        words.push_back(FFUInt32(std::strtoul(item.c_str(), nullptr, 0)));
  }
  return words;
}
#endif

FFMixed pointer(void* p) {
  FFMixed m;
  m.PointerValue = p;
  return m;
}
FFUInt32 low(FFMixed m) { return FFUInt32(uintptr_t(m.PointerValue)); }

TEST(Thumbnail, EachBuildAnswersWithItsDefaultLook) {
  // The source's letters stand on black; the effect's on the host's video.
  const struct {
    const char* library;
    bool onBlack;
  } builds[] = {{KES_WORDLOOP_SOURCE, true}, {KES_WORDLOOP_EFFECT, false}};
  for (const auto& [library, onBlack] : builds) {
    SCOPED_TRACE(library);
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(library, error)) << error;
    EXPECT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(nullptr), nullptr)), FF_FAIL);

    GetThumbnailStruct size{0, 0, nullptr};
    ASSERT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(&size), nullptr)), FF_SUCCESS);
    ASSERT_EQ(size.width, 160u);
    ASSERT_EQ(size.height, 120u);

    // A guard after the buffer shows that nothing beyond width x height words is written.
    const size_t bytes = size_t(size.width) * size.height * 4;
    std::vector<uint8_t> buffer(bytes + 16, 0xEE);
    GetThumbnailStruct pixels{0, 0, buffer.data()};
    ASSERT_EQ(low(host.call(FF_GET_THUMBNAIL, pointer(&pixels), nullptr)), FF_SUCCESS);
    EXPECT_EQ(pixels.width, size.width);
    for (size_t i = bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;

    // Little-endian words: alpha, blue, green, red in memory. The thumbnail is opaque and
    // shows the default look's white letters.
    const size_t count = size_t(size.width) * size.height;
    int white = 0, black = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* px = &buffer[i * 4];
      ASSERT_EQ(px[0], 0xFF) << "pixel " << i << " alpha";
      white += px[1] > 240 && px[2] > 240 && px[3] > 240;
      black += px[1] == 0 && px[2] == 0 && px[3] == 0;
    }
    EXPECT_GT(white, int(count / 50)) << "no letters";
    if (onBlack) {
      EXPECT_GT(black, int(count / 2)) << "no background";
    } else {
      EXPECT_LT(black, int(count / 10)) << "no video";
    }
#ifdef KES_PREVIEW_EXE
    // The preview records once the plug-in has drawn the strip it asked for, so one render
    // decides; only a few edge texels of the letters may round differently.
    const int allowed = int(count * 4 / 1000);
    const std::vector<FFUInt32> rendered = renderDefaultLook(library);
    ASSERT_EQ(rendered.size(), count + 2) << "the preview tool rendered nothing";
    EXPECT_EQ(rendered[0], size.width);
    EXPECT_EQ(rendered[1], size.height);
    int differing = 0, worst = 0;
    for (size_t i = 0; i < count; ++i) {
      FFUInt32 word;
      std::memcpy(&word, &buffer[i * 4], 4);
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = std::abs(int((word >> shift) & 0xFF) - int((rendered[i + 2] >> shift) & 0xFF));
        worst = std::max(worst, d);
        differing += d > 2;
      }
    }
    EXPECT_LE(differing, allowed)
        << "the embedded thumbnail is not the default look (worst " << worst
        << "): run scripts/thumbnails";
#endif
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
