// Distinct-glyph distance fields, ours against stbtt_GetGlyphSDF at the same size and
// pad (printable ASCII), with the quality of ours checked on the same glyphs first.
// Prints a ratio table after the runs: goal ours <= 0.2 x stb.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "stb_truetype.h"
#include "tests/text/font_files.h"
#include "text/glyph_field.h"

namespace {

// The file's bytes and the stb parse of them travel together: info points into bytes' buffer, and
// since moving a vector keeps its heap buffer, that pointer stays valid when the Font is moved
// into the list.
struct Font {
  const char* name;
  std::vector<uint8_t> bytes;
  stbtt_fontinfo info{};
};

// Built once, on the first call; index 0 is DejaVuSans and 1 is LiberationSans, which is what the
// font argument 0 or 1 of every case selects. An empty or unparsable file ends the process before
// any benchmark runs.
std::vector<Font>& fonts() {
  static std::vector<Font> list = [] {
    std::vector<Font> v;
    for (auto [name, file] : {std::pair{"DejaVuSans", kes::test::kDejaVuSans},
                              std::pair{"LiberationSans", kes::test::kLiberationSans}}) {
      Font f{name, kes::test::readFont(file)};
      if (f.bytes.empty() || !stbtt_InitFont(&f.info, f.bytes.data(), 0)) {
        std::fprintf(stderr, "cannot open %s\n", file);
        std::exit(1);
      }
      v.push_back(std::move(f));
    }
    return v;
  }();
  return list;
}

// The same pad goes to both sides, rounded up: sizes 96, 128, 192 and 256 give pads 22, 29, 43 and
// 57.
int padFor(int size) { return static_cast<int>(std::ceil(0.22f * static_cast<float>(size))); }

// Code points 0x21 to 0x7E, so space is left out; a code point whose glyph index is 0 is not in
// the font and is skipped, so the list holds at most 94 glyphs.
std::vector<int> asciiGlyphs(const stbtt_fontinfo& info) {
  std::vector<int> g;
  for (int c = 0x21; c <= 0x7E; ++c)
    if (int i = stbtt_FindGlyphIndex(&info, c)) g.push_back(i);
  return g;
}

// range(0) picks the font and range(1) the pixel size; scale and glyph list are set up outside the
// timed loop, so one iteration is exactly one field per listed glyph.
void BM_Ours(benchmark::State& state) {
  const Font& font = fonts()[static_cast<size_t>(state.range(0))];
  const int size = static_cast<int>(state.range(1));
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, static_cast<float>(size));
  const auto glyphs = asciiGlyphs(font.info);
  for (auto _ : state)
    for (int g : glyphs) benchmark::DoNotOptimize(kes::fonts::glyphDistanceField(font.info, g, scale, padFor(size)));
  state.SetLabel(font.name);
}

void BM_Stb(benchmark::State& state) {
  const Font& font = fonts()[static_cast<size_t>(state.range(0))];
  const int size = static_cast<int>(state.range(1));
  const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, static_cast<float>(size));
  const int pad = padFor(size);
  const auto glyphs = asciiGlyphs(font.info);
  for (auto _ : state) {
    for (int g : glyphs) {
      int w, h, x, y;
      // Edge value 128 and a distance scale of 128 / pad put a texel pad pixels from the outline
      // 128 steps from the edge value, e.g. 128 / 29 ≈ 4.41 steps per pixel at size 128; freeing
      // inside the loop puts stb's allocation in its time.
      unsigned char* p = stbtt_GetGlyphSDF(&font.info, scale, g, pad, 128, 128.0f / pad, &w, &h, &x, &y);
      benchmark::DoNotOptimize(p);
      stbtt_FreeSDF(p, nullptr);
    }
  }
  state.SetLabel(font.name);
}

// Ours and stb's in turn for every case, each for long enough to take several
// iterations: a slow window on a shared machine then hits both sides of a ratio alike.
void registerInterleaved() {
  // Two fonts by four sizes by two sides make 16 registrations, each named like
  // "BM_Ours/0/96/min_time:1.000".
  for (int f = 0; f < 2; ++f)
    for (int s : {96, 128, 192, 256}) {
      benchmark::RegisterBenchmark("BM_Ours", BM_Ours)->Args({f, s})->MinTime(1.0)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_Stb", BM_Stb)->Args({f, s})->MinTime(1.0)->Unit(benchmark::kMillisecond);
    }
}

// Worst difference from stb's field where stb's value lies in 1...254.
void qualityReport() {
  std::printf("quality (ours vs stb where stb in 1..254):\n");
  for (const Font& font : fonts()) {
    for (int size : {96, 128, 192, 256}) {
      const float scale = stbtt_ScaleForMappingEmToPixels(&font.info, static_cast<float>(size));
      const int pad = padFor(size);
      long compared = 0, over2 = 0;
      int worst = 0;
      for (int g : asciiGlyphs(font.info)) {
        int w, h, x, y;
        unsigned char* ref = stbtt_GetGlyphSDF(&font.info, scale, g, pad, 128, 128.0f / pad, &w, &h, &x, &y);
        const auto ours = kes::fonts::glyphDistanceField(font.info, g, scale, pad);
        // A missing stb tile or a size that differs is counted once in over2 and skips the texel
        // comparison for that glyph.
        if (!ref || ours.width != w || ours.height != h) {
          std::printf("  %s %d: tile mismatch on glyph %d\n", font.name, size, g);
          ++over2;
        } else {
          for (int i = 0; i < w * h; ++i) {
            // Texels at 0 or 255 are left out because stb clamps its values to that range there.
            if (ref[i] < 1 || ref[i] > 254) continue;
            const int d = std::abs(ours.pixels[static_cast<size_t>(i)] - ref[i]);
            ++compared;
            worst = std::max(worst, d);
            over2 += d > 2;
          }
        }
        stbtt_FreeSDF(ref, nullptr);
      }
      std::printf("  %-15s size %3d pad %2d: %8ld texels, worst %d, over 2: %ld\n", font.name,
                  size, pad, compared, worst, over2);
    }
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // "BM_Ours/0/96/min_time:1.000" is looked up as "BM_Ours/0/96".
      std::string name = r.benchmark_name();
      // With no "/min_time" in the name, find gives npos and the whole name is kept.
      name = name.substr(0, name.find("/min_time"));
      times[name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Registration must come before RunSpecifiedBenchmarks; the quality table prints before any
  // timing starts.
  registerInterleaved();
  qualityReport();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // CPU time: the ratio stays meaningful on a shared, busy machine.
  std::printf("\nratio ours / stb, CPU time (goal <= 0.2):\n");
  for (int f = 0; f < 2; ++f) {
    for (int s : {96, 128, 192, 256}) {
      // Rebuilds the trimmed key, e.g. "/1/128" gives "BM_Ours/1/128"; a case filtered out on the
      // command line has no entry and is skipped.
      const std::string args = "/" + std::to_string(f) + "/" + std::to_string(s);
      auto o = reporter.times.find("BM_Ours" + args), b = reporter.times.find("BM_Stb" + args);
      if (o == reporter.times.end() || b == reporter.times.end()) continue;
      std::printf("  %-15s size %3d: ours %8.2f ms, stb %8.2f ms, ratio %.3f\n", fonts()[static_cast<size_t>(f)].name, s,
                  o->second, b->second, o->second / b->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
