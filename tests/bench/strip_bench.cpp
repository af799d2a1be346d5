// Strip builds of long lines, and the text asset's per-frame cost with an unchanged
// request (hash plus one lock, no allocation).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "tests/support/alloc_counter.h"
#include "tests/text/font_files.h"
#include "text/strip_builder.h"
#include "text/text_asset.h"

namespace {

using kes::fonts::StripRequest;

// Builds both catalogues together on the first call and keeps them for the process; `which` must
// be 0 (DejaVu Sans) or 1 (Cantarell).
const kes::fonts::Catalogue& catalogue(int which) {
  static const kes::fonts::Catalogue c[2] = {
      [] {
        kes::fonts::Face f;
        f.path = kes::test::systemFont(kes::test::kDejaVuSans);
        f.family = "DejaVu Sans";
        f.style = "Book";
        return kes::fonts::buildFamilies({f});
      }(),
      [] {
        kes::fonts::Face f;
        f.path = kes::test::systemFont(kes::test::kCantarell);
        f.family = "Cantarell";
        f.style = "Regular";
        return kes::fonts::buildFamilies({f});
      }()};
  return c[which];
}

std::string ordinaryText(size_t n) {
  std::string t;
  // Repeats the phrase until the text is at least `n` bytes, then cuts it to exactly `n`; for n =
  // 40 that is the phrase's first 40 characters.
  while (t.size() < n)
    t += "Pack my box with five dozen liquor jugs, said the Quick Brown Fox in 2026! ";
  t.resize(n);
  return t;
}

// args: font (0 DejaVu Sans, 1 Cantarell), size, characters
void BM_BuildStrip(benchmark::State& state) {
  StripRequest r;
  // The family name must match the catalogue index passed to buildStrip below.
  r.family = state.range(0) ? "Cantarell" : "DejaVu Sans";
  r.size = static_cast<float>(state.range(1));
  r.padRatio = 0.22f;
  r.text = ordinaryText(static_cast<size_t>(state.range(2)));
  std::shared_ptr<const kes::fonts::Strip> s;
  // `s` keeps the last build so the counters after the loop can read it.
  for (auto _ : state) s = kes::fonts::buildStrip(catalogue(static_cast<int>(state.range(0))), r);
  state.counters["texW"] = s->texW;
  state.counters["texH"] = s->texH;
  state.counters["builtPad"] = s->pad;
  state.counters["ok"] = s->ok;
}
BENCHMARK(BM_BuildStrip)
    ->Args({0, 96, 40})
    ->Args({0, 256, 40})
    ->Args({0, 128, 2000})
    ->Args({0, 256, 2000})
    ->Args({1, 256, 2000})
    ->Unit(benchmark::kMillisecond);

void BM_AssetSteadyFrame(benchmark::State& state) {
  // The builder only stamps the request's hash on an empty strip, so no font work enters the
  // timing.
  kes::TextAsset asset([](const StripRequest& r) {
    auto s = std::make_shared<kes::fonts::Strip>();
    s->hash = kes::fonts::requestHash(r);
    return std::shared_ptr<const kes::fonts::Strip>(s);
  });
  StripRequest r;
  r.family = "DejaVu Sans";
  r.text = ordinaryText(static_cast<size_t>(state.range(0)));
  asset.setRequest(r);
  // Waits until the first request has been built and taken up, so the loop measures only the
  // unchanged-request path.
  while (asset.busy()) {
    asset.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Counted after the warm-up, so allocs/frame is 0 when the steady path never allocates.
  const long before = kes::test::allocationCount();
  for (auto _ : state) {
    asset.setRequest(r);
    benchmark::DoNotOptimize(asset.poll());
  }
  state.counters["allocs/frame"] =
      static_cast<double>(kes::test::allocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AssetSteadyFrame)->Arg(20)->Arg(2000)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
