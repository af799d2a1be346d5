// A scripted show through the test host, as a VJ plays it: both plug-in libraries at
// 1920x1080 (or the size given), one live change every second (or the time given), and
// every frame timed from the call to its pixels read back (the host's wait for the
// frame). Per change: the worst frame in the second after it, the steady median before it
// and the settled median after it (the last half of its window), and the worst against the
// larger of the two medians. First, creation: instantiate and GL set-up on the calling
// thread, and the first frame. Run it twice to compare the driver's shader cache cold
// (MESA_SHADER_CACHE_DISABLE=true) and warm.
//
// Usage: show_bench [seconds per change] [width height] [effect|source]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/platform.h"
#include "tests/image/picture_files.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace {

using namespace kes;

double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Distinct words, so the strip holds many distinct glyphs.
std::string longLine(size_t codePoints) {
  std::string s;
  for (unsigned i = 0; s.size() < codePoints; ++i) {
    unsigned n = i * 2654435761u;
    const int letters = 3 + int(n % 7);
    for (int k = 0; k < letters; ++k, n /= 5) s += char('a' + (n + unsigned(k) * 7) % 26);
    s += i % 11 == 10 ? ". " : " ";
  }
  s.resize(codePoints);
  return s;
}

struct Change {
  std::string label;
  std::vector<std::pair<std::string, std::string>> params;
  bool recreate = false;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.3, std::atof(argv[1])) : 1.0;
  int width = 1920, height = 1080;
  if (argc > 3) width = std::max(64, std::atoi(argv[2])), height = std::max(64, std::atoi(argv[3]));
  const std::string only = argc > 4 ? argv[4] : "";

  test::FakeDocuments docs;
  const std::string error = tools::makeHeadlessGlCurrent();
  if (!error.empty()) {
    std::fprintf(stderr, "no GL: %s\n", error.c_str());
    return 1;
  }
  test::TempDir dir;
  // A 2,048-pixel picture that is not one colour, and an animated GIF of distinct frames.
  const std::string big = dir.file("big.png"), gif = dir.file("spin.gif");
  test::writeFile(big, test::pngCompressed(2048, 2048, test::makePixels(2048, 2048, [](int x, int y) {
                    return test::Rgba{uint8_t(x * 255 / 2047), uint8_t(y * 255 / 2047),
                                      uint8_t((x / 64 + y / 64) % 2 ? 220 : 40), 255};
                  })));
  std::vector<test::Rgba> palette;
  for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 255});
  std::vector<test::GifFrame> frames;
  for (int f = 0; f < 12; ++f) {
    test::GifFrame fr;
    fr.width = 480, fr.height = 360, fr.delayCs = 4;
    for (int y = 0; y < fr.height; ++y)
      for (int x = 0; x < fr.width; ++x) fr.indices.push_back(uint8_t((x + y + f * 20) / 3));
    frames.push_back(fr);
  }
  test::writeFile(gif, test::gifFile(480, 360, palette, frames));
  // Sixteen slices, two of them masks, on the host's composition.
  std::string layers;
  for (int i = 0; i < 16; ++i) {
    const double x = 20 + (i % 4) * 475, y = 15 + (i / 4) * 265;
    const test::Pts box = test::rect(x, y, x + 450, y + 245);
    layers += i % 7 == 3 ? test::polygon("mask " + std::to_string(i), box,
                                         {{x, y}, {x + 450, y + 40}, {x + 300, y + 245}, {x + 20, y + 200}})
                         : test::slice("slice " + std::to_string(i), box);
  }
  const std::string presets = platform::joinPath(
      platform::joinPath(platform::joinPath(docs.documents(), "Resolume Arena"), "Presets"),
      "Advanced Output");
  test::FakeDocuments::write(platform::joinPath(presets, "show.xml"),
                             test::file(test::screen("Show", layers)), 100);

  const std::vector<Change> show = {
      {"Blend Alternate", {{"Blend", "Alternate"}}},
      {"Blend Image In Text", {{"Blend", "Image In Text"}}},
      {"Blend Text Over Image", {{"Blend", "Text Over Image"}}},
      {"Blend Cut Out", {{"Blend", "Cut Out"}}},
      {"Blend Off", {{"Blend", "Off"}}},
      {"Outline on", {{"Outline", "0.1"}}},
      {"Outline off", {{"Outline", "0"}}},
      {"Direction Right", {{"Direction", "Right"}}},
      {"Direction Up", {{"Direction", "Up"}}},
      {"Direction Down", {{"Direction", "Down"}}},
      {"Direction Bounce", {{"Direction", "Bounce"}}},
      {"Direction Single", {{"Direction", "Single"}}},
      {"Direction Left", {{"Direction", "Left"}}},
      {"Area Each Slice", {{"Setup", "show"}, {"Area", "Each Slice"}}},
      {"Area Full Output", {{"Area", "Full Output"}}},
      {"Font CJK", {{"Font", "Noto Sans CJK JP"}}},
      {"Font serif", {{"Font", "DejaVu Serif"}}},
      {"Text 2,000 characters", {{"Text", longLine(2000)}}},
      {"Text back", {{"Text", "Kestrune"}}},
      {"Text Japanese + Arabic", {{"Text", "東京の夜 مرحبا بالعالم 音楽とダンス"}}},
      {"Image 2048 x 2048", {{"Image", big}, {"Blend", "Alternate"}}},
      {"Image none", {{"Image", ""}}},
      {"Image animated GIF", {{"Image", gif}}},
      {"Restart GIF", {{"Restart GIF", "1"}}},
      {"Scale 2.0", {{"Scale", "2"}}},
      {"Scale back", {{"Scale", "0.2"}}},
      {"re-create", {}, true},
  };

  for (const char* name : {"effect", "source"}) {
    if (!only.empty() && only != name) continue;
    const bool effect = std::string(name) == "effect";
    tools::FfglHost host;
    std::string err;
    if (!host.load(effect ? KES_WORDLOOP_FX : KES_WORDLOOP, err)) {
      std::fprintf(stderr, "%s: %s\n", name, err.c_str());
      return 1;
    }
    tools::Picture out;
    std::vector<double> times;
    const auto frame = [&] {
      const double t0 = wallMs();
      if (!host.renderFrame(out, err)) std::fprintf(stderr, "%s: frame failed: %s\n", name, err.c_str());
      const double ms = wallMs() - t0;
      times.push_back(ms);
      return ms;
    };
    const auto create = [&] {
      const double w0 = wallMs(), c0 = threadCpuMs();
      if (!host.instantiate(width, height, err)) std::fprintf(stderr, "%s: %s\n", name, err.c_str());
      const double wall = wallMs() - w0, cpu = threadCpuMs() - c0;
      if (effect) host.setInput(tools::testPattern(width, height));
      const double first = frame();
      std::printf("%s: creation %.1f ms wall, %.1f ms CPU on the calling thread; first frame %.1f ms\n",
                  name, wall, cpu, first);
    };
    std::printf("%s at %dx%d, %.1f s per change%s\n", name, width, height, seconds,
                std::getenv("MESA_SHADER_CACHE_DISABLE") ? ", shader cache off" : "");
    create();
    // Settle first: the strip and the slices arrive.
    for (const double end = wallMs() + 3000; wallMs() < end;) frame();
    times.clear();
    for (const double end = wallMs() + seconds * 1000; wallMs() < end;) frame();
    std::vector<double> before(times.begin() + long(times.size() / 2), times.end());
    std::printf("  %-26s %9s %9s %9s %7s\n", "change", "worst", "before", "after", "ratio");
    double worstRatio = 0;
    std::string worstChange;
    for (const Change& c : show) {
      if (c.recreate) {
        host.deinstantiate();
        times.clear();
        create();
      } else {
        for (const auto& [param, value] : c.params)
          if (!host.setParam(param, value, err)) std::fprintf(stderr, "  %s: %s\n", c.label.c_str(), err.c_str());
        times.clear();
      }
      const double start = wallMs();
      double worst = 0;
      for (const double end = start + std::max(seconds, 1.0) * 1000; wallMs() < end;) {
        const double ms = frame();
        if (wallMs() - start <= 1000) worst = std::max(worst, ms);
      }
      const std::vector<double> after(times.begin() + long(times.size() / 2), times.end());
      const double steady = std::max(median(before), median(after));
      const double ratio = steady > 0 ? worst / steady : 0;
      std::printf("  %-26s %7.1f ms %7.1f ms %7.1f ms %6.2fx\n", c.label.c_str(), worst,
                  median(before), median(after), ratio);
      if (ratio > worstRatio) worstRatio = ratio, worstChange = c.label;
      before = after;
    }
    std::printf("%s: worst change %.2fx (%s)\n", name, worstRatio, worstChange.c_str());
    host.deinstantiate();
    host.unload();
  }
  return 0;
}
