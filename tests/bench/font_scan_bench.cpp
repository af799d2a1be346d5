// Catalogue scan against fontconfig on the same folder: a cold scan (no cache file, page
// cache dropped when allowed) against `fc-cache -f`, and a warm scan (valid cache file)
// against `fc-list`. The folder is KES_BENCH_FONT_DIR, else /usr/share/fonts. Run as root
// for the page-cache drops; prints the two ratios at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"
#include "text/catalogue.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  kes::test::TempDir tmp;
  std::string fonts, cache, fcConf, fcCache;
  Setup() {
    const char* dir = std::getenv("KES_BENCH_FONT_DIR");
    fonts = dir && *dir ? dir : "/usr/share/fonts";
    cache = tmp.file("Kestrune/fontcache-v1.tsv");
    fcCache = tmp.file("fc-cache");
    fcConf = tmp.file("fonts.conf");
    std::ofstream(fcConf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                             "<fontconfig><dir>" << fonts << "</dir><cachedir>" << fcCache
                          << "</cachedir></fontconfig>\n";
  }
  int fc(const std::string& args) const {
    return std::system(("FONTCONFIG_FILE='" + fcConf + "' " + args + " >/dev/null 2>&1").c_str());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

bool dropPageCache() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return drop.good();
}

void BM_ColdScan(benchmark::State& state) {
  const Setup& s = setup();
  kes::fonts::ScanResult result;
  bool dropped = true;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fs::u8path(s.cache));
    dropped = dropPageCache() && dropped;
    state.ResumeTiming();
    result = kes::fonts::scanFontFolders({s.fonts}, s.cache);
  }
  state.counters["files"] = result.fileCount;
  state.counters["families"] = double(result.families.size());
  state.counters["page_cache_dropped"] = dropped;
}

void BM_FcCacheForce(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(fs::u8path(s.fcCache));
    dropPageCache();
    state.ResumeTiming();
    if (s.fc("fc-cache -f") != 0) state.SkipWithError("fc-cache failed");
  }
}

void BM_WarmScan(benchmark::State& state) {
  const Setup& s = setup();
  kes::fonts::scanFontFolders({s.fonts}, s.cache);  // leaves a valid cache file
  kes::fonts::ScanResult result;
  for (auto _ : state) result = kes::fonts::scanFontFolders({s.fonts}, s.cache);
  if (result.cacheWritten) state.SkipWithError("the cache was not valid");
  state.counters["files"] = result.fileCount;
}

void BM_FcList(benchmark::State& state) {
  const Setup& s = setup();
  s.fc("fc-cache");  // fc-list reads fontconfig's own cache, as ours reads the cache file
  for (auto _ : state)
    if (s.fc("fc-list") != 0) state.SkipWithError("fc-list failed");
}

BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FcCacheForce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_FcList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Console output plus the real time of every benchmark, for the ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto get = [&](const char* prefix) {
    for (const auto& [name, t] : collector.ms)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0.0;
  };
  const double cold = get("BM_ColdScan"), fcCache = get("BM_FcCacheForce");
  const double warm = get("BM_WarmScan"), fcList = get("BM_FcList");
  std::printf("folder %s\n", setup().fonts.c_str());
  if (fcCache > 0) std::printf("cold scan / fc-cache -f = %.3f (goal <= 0.5)\n", cold / fcCache);
  if (fcList > 0) std::printf("warm scan / fc-list     = %.3f (goal <= 1)\n", warm / fcList);
  benchmark::Shutdown();
  return 0;
}
