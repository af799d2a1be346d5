// Eight instances of both builds in one process, as layers of one host composition: each
// with its own text, font, picture and area mode, drawn in turn every frame. Each must
// show its own content and nothing of the others'; one dropped while its strip build and
// picture load are still on the worker leaves the rest unharmed; the font catalogue is
// scanned once for all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/log.h"
#include "runtime/platform.h"
#include "runtime/worker.h"
#include "tests/image/picture_files.h"
#include "tests/plugins/stage_support.h"
#include "tests/scroller/wordloop_support.h"
#include "tests/slices/slice_xml.h"

namespace kes::test {
namespace {

std::mutex logMutex;
std::vector<std::string> logLines;
void collectLog(const char* line) {
  std::lock_guard<std::mutex> lock(logMutex);
  logLines.emplace_back(line ? line : "");
}

struct Look {
  uint8_t r, g, b;
};
const Look kLooks[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                        {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {255, 128, 0}};

int pixelsOf(const std::vector<uint8_t>& rgba, Look c) {
  int n = 0;
  for (size_t i = 0; i < rgba.size(); i += 4)
    n += std::abs(rgba[i] - c.r) < 30 && std::abs(rgba[i + 1] - c.g) < 30 &&
         std::abs(rgba[i + 2] - c.b) < 30 && rgba[i + 3] > 225;
  return n;
}

// Waits until every job posted to the worker so far has run.
void drainWorker() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker::instance().post([done] { done->store(true); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done->load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done->load()) << "the worker never got through its queue";
}

TEST(ManyInstancesTest, EightLayersEachShowTheirOwn) {
  KES_REQUIRE_GL();
  setLogCallback(collectLog);
  TempDir dir;
  FakeUserFolders folders(dir);
  // One slice, for the instances in slice mode.
  writeFile(platform::joinPath(folders.presets(), "layers.xml"),
            [] {
              const std::string xml = file(screen("Screen 1", slice("Left", rect(0, 0, 960, 1080))));
              return Bytes(xml.begin(), xml.end());
            }());

  constexpr int kW = 64, kH = 36;
  GLuint black = 0;
  glGenTextures(1, &black);
  glBindTexture(GL_TEXTURE_2D, black);
  const std::vector<uint8_t> zeros(kW * kH * 4, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);

  std::vector<std::unique_ptr<Rig>> rigs;
  const char* fonts[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Liberation Sans"};
  for (int i = 0; i < 8; ++i) {
    const Look c = kLooks[i];
    const bool effect = i % 2 == 0;
    auto rig = std::make_unique<Rig>(effect ? Variant::Effect : Variant::Source, kW, kH);
    ASSERT_EQ(rig->initResult, ffgl::FF_SUCCESS);
    if (effect) {
      rig->input.Handle = black;
      rig->choose("Background", "Black");
    }
    rig->set("Speed", 0);
    rig->set("Scale", 0.8f);
    const bool picture = i % 4 >= 2;
    if (picture) {
      const std::string path = dir.file("layer" + std::to_string(i) + ".png");
      writeFile(path, pngCompressed(8, 8, makePixels(8, 8, [&](int, int) { return Rgba{c.r, c.g, c.b, 255}; })));
      rig->choose("Source", "Image");
      rig->setText("Image", path);
    } else {
      rig->setText("Text", "L" + std::to_string(i) + "#");
      rig->set("Text Color", c.r / 255.0f);
      rig->set("Text Color G", c.g / 255.0f);
      rig->set("Text Color B", c.b / 255.0f);
      const ParamSpec& font = rig->plugin->paramSpec(rig->index("Font"));
      for (size_t f = 0; f < font.options.size(); ++f)
        if (font.options[f] == fonts[i % 4]) rig->set("Font", float(f));
      rig->set("Font Style", float(i % 4 == 0 ? 1 : 3));  // bold strokes hold full colour
    }
    if (i % 3 == 0) rig->choose("Area", "Each Slice");
    rigs.push_back(std::move(rig));
  }

  // A ninth layer, dropped while its slow work is on the worker.
  {
    Rig doomed(Variant::Source, kW, kH);
    std::string longText;
    for (int i = 0; i < 200; ++i) longText += "still building ";
    doomed.setText("Text", longText);
    doomed.set("Stack Letters", 1);
    const std::string huge = dir.file("huge.png");
    writeFile(huge, pngRgba8(2400, 1000, makePixels(2400, 1000, [](int x, int y) {
                return Rgba{uint8_t(x), uint8_t(y), 0, 255};
              })));
    doomed.choose("Blend", "Alternate");
    doomed.setText("Image", huge);
    ASSERT_TRUE(doomed.frame());
    // The strip of a line of a few letters repeated can be done within that frame on an
    // idle machine; the large picture is still on its way then.
    EXPECT_TRUE(doomed.plugin->text().busy() || doomed.plugin->image().texture() == 0);
  }

  // Drawn in turn, as a host draws its layers, until every one shows its content.
  std::vector<std::vector<uint8_t>> frames(rigs.size());
  auto everyoneShows = [&] {
    for (size_t i = 0; i < rigs.size(); ++i)
      if (pixelsOf(frames[i], kLooks[i]) < 10) return false;
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  do {
    for (size_t i = 0; i < rigs.size(); ++i) {
      ASSERT_TRUE(rigs[i]->frame(1.0 / 60)) << "layer " << i;
      frames[i] = rigs[i]->target.read();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (!everyoneShows() && std::chrono::steady_clock::now() < end);

  for (size_t i = 0; i < rigs.size(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    EXPECT_GE(pixelsOf(frames[i], kLooks[i]), 10);
    for (size_t j = 0; j < rigs.size(); ++j)
      if (j != i) {
        EXPECT_EQ(pixelsOf(frames[i], kLooks[j]), 0) << "shows layer " << j;
      }
    EXPECT_EQ(boundTextureUnits(), "");
  }
  rigs.clear();
  drainWorker();
  glDeleteTextures(1, &black);
  setLogCallback(nullptr);
  int scans = 0;
  for (const auto& line : logLines) scans += line.find("font families") != std::string::npos;
  EXPECT_EQ(scans, 1);
}

}  // namespace
}  // namespace kes::test
