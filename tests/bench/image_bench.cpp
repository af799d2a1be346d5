// Picture decoding and the image asset's render-thread cost.
//   Decode: a 4096 x 4096 PNG (decode, shrink to 2048, premultiply) against stb's decode
//   alone; a 100-frame 2048 x 2048 GIF (12 frames kept), with the decoder's peak memory.
//   Poll: a frame with nothing to do (counts allocations) and a frame that uploads 3 MiB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <new>

#include "tests/support/alloc_counter.h"
#include "image/image.h"
#include "image/image_asset.h"
#include "tests/image/picture_files.h"
#include "tests/support/temp_dir.h"
#include "tools/headless_gl.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace {

using kes::test::Bytes;
using kes::test::Rgba;

const Bytes& bigPng() {
  // Built once and shared by both PNG cases, so both decode the same file and its compression cost
  // is never timed.
  static const Bytes file = [] {
    const Bytes px = kes::test::makePixels(4096, 4096, [](int x, int y) {
      return Rgba{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) & 0xFF), uint8_t(128 + (x & 127))};
    });
    return kes::test::pngCompressed(4096, 4096, px);
  }();
  return file;
}

const Bytes& bigGif() {
  static const Bytes file = [] {
    std::vector<Rgba> palette;
    for (int i = 0; i < 16; ++i) palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8), 255});
    std::vector<kes::test::GifFrame> frames;
    for (int f = 0; f < 100; ++f) {
      kes::test::GifFrame frame;
      frame.width = frame.height = 2048;
      frame.delayCs = 4;
      frame.indices.resize(2048u * 2048u);
      for (int y = 0; y < 2048; ++y)
        for (int x = 0; x < 2048; ++x) frame.indices[y * 2048u + x] = uint8_t(((x + f * 8) / 64 + y / 64) & 15);
      frames.push_back(std::move(frame));
    }
    return kes::test::gifFile(2048, 2048, palette, frames);
  }();
  return file;
}

// ru_maxrss is the peak resident size so far (KiB on Linux), so a difference of two readings shows
// only growth past the earlier peak.
long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_StbDecodePng4096(benchmark::State& state) {
  const Bytes& file = bigPng();
  for (auto _ : state) {
    int w, h, n;
    stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
  state.counters["file_MB"] = file.size() / 1e6;
}
BENCHMARK(BM_StbDecodePng4096)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DecodeShrinkPremultiplyPng4096(benchmark::State& state) {
  const Bytes& file = bigPng();
  for (auto _ : state) {
    auto image = kes::decodeImage(file.data(), file.size(), "big.png", {});
    // A width other than 2048 means the 4096 picture was not shrunk, so the case is marked failed.
    if (!image->ok || image->width != 2048) state.SkipWithError(image->error.c_str());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_DecodeShrinkPremultiplyPng4096)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DecodeGif100x2048(benchmark::State& state) {
  const Bytes& file = bigGif();
  const long rssBefore = maxRssKiB();
  kes::DecodeStats stats;
  for (auto _ : state) {
    auto image = kes::decodeImage(file.data(), file.size(), "anim.gif", {}, &stats);
    if (!image->ok || image->frames.size() != 12) state.SkipWithError("expected 12 frames");
    benchmark::DoNotOptimize(image);
  }
  state.counters["file_MB"] = file.size() / 1e6;
  // Peak bytes come from the decoder's own stats over the iterations, apart from the process
  // figure, which also counts everything else the process holds.
  state.counters["decoder_peak_MiB"] = stats.peakBytes / 1048576.0;
  state.counters["process_rss_growth_MiB"] = (maxRssKiB() - rssBefore) / 1024.0;
}
BENCHMARK(BM_DecodeGif100x2048)->Unit(benchmark::kMillisecond)->MinTime(3);

// Stands in for a worker: posted jobs queue here and run only when runAll is called, on the
// calling thread, in the order posted.
struct Jobs {
  std::deque<kes::Worker::Job> queue;
  kes::ImageAsset::Poster poster() {
    return [this](kes::Worker::Job job) { queue.push_back(std::move(job)); };
  }
  void runAll() {
    while (!queue.empty()) {
      // Jobs posted while one runs are appended and run in the same loop; a deque keeps references
      // to its front valid across push_back.
      queue.front()();
      queue.pop_front();
    }
  }
};

void BM_PollNothingToDo(benchmark::State& state) {
  if (!kes::tools::makeHeadlessGlCurrent().empty()) return state.SkipWithError("no GL");
  kes::test::TempDir dir;
  const std::string path = dir.file("still.png");
  kes::test::writeFile(path, kes::test::pngRgba8(64, 64, Bytes(64 * 64 * 4, 200)));
  Jobs jobs;
  kes::ImageAsset asset(jobs.poster());
  asset.request(path, kes::kImageMaxSide);
  jobs.runAll();
  // Four polls after the decode settle the asset before counting starts, so the count covers only
  // the steady per-frame path.
  for (int i = 0; i < 4; ++i) asset.poll(1.0 / 60, false);
  const long before = kes::test::allocationCount();
  for (auto _ : state) {
    // Asking again for the path already shown is part of each measured frame.
    asset.request(path, kes::kImageMaxSide);
    asset.poll(1.0 / 60, false);
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(kes::test::allocationCount() - before), benchmark::Counter::kAvgIterations);
  asset.releaseGL();
}
BENCHMARK(BM_PollNothingToDo);

void BM_PollUpload3MiB(benchmark::State& state) {
  if (!kes::tools::makeHeadlessGlCurrent().empty()) return state.SkipWithError("no GL");
  kes::test::TempDir dir;
  const std::string paths[2] = {dir.file("a.png"), dir.file("b.png")};
  const Bytes px = kes::test::makePixels(2048, 2048, [](int x, int y) { return Rgba{uint8_t(x), uint8_t(y), 9, 255}; });
  for (const auto& p : paths) kes::test::writeFile(p, kes::test::pngRgba8(2048, 2048, px));
  Jobs jobs;
  kes::ImageAsset asset(jobs.poster());
  int which = 0, fullSteps = 0;
  for (auto _ : state) {
    // A 2048 x 2048 RGBA picture is 16 MiB: five full 3 MiB steps plus a 1 MiB last step, which
    // runs untimed here.
    if (fullSteps == 0) {  // a fresh 16 MiB picture: five full 3 MiB steps follow
      state.PauseTiming();
      asset.poll(0, false);  // completes the previous upload (the short last step)
      // Switching between the two files makes each request a new picture, 0 to 1 to 0.
      which ^= 1;
      asset.request(paths[which], kes::kImageMaxSide);
      jobs.runAll();
      fullSteps = 5;
      state.ResumeTiming();
    }
    asset.poll(1.0 / 60, false);
    --fullSteps;
  }
  // Assumes each timed poll moved one full upload step, which holds because the short last step
  // always runs while timing is paused.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kes::ImageAsset::kUploadBytesPerFrame));
  asset.releaseGL();
}
BENCHMARK(BM_PollUpload3MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
