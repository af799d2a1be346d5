// Catalogue scan against fontconfig on the same folder: a cold scan (no cache file, page
// cache dropped when allowed) against `fc-cache -f`, and a warm scan (valid cache file)
// against `fc-list`. Like with like: every side runs as a process of its own (ours is
// this program again, with --scan-child) and is measured in that process's CPU time, so
// neither a shell nor fc-cache's closing sleep counts. The folder is KES_BENCH_FONT_DIR,
// else /usr/share/fonts. Run as root for the page-cache drops; prints the two ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"
#include "text/catalogue.h"

namespace {

namespace fs = std::filesystem;

struct Setup;
Setup& setup();

struct Setup {
  kes::test::TempDir tmp;
  std::string fonts, cache, fcConf, fcCache;
  Setup() {
    const char* dir = std::getenv("KES_BENCH_FONT_DIR");
    fonts = dir && *dir ? dir : "/usr/share/fonts";
    cache = tmp.file("Kestrune/fontcache-v3.tsv");
    fcCache = tmp.file("fc-cache");
    fcConf = tmp.file("fonts.conf");
    std::ofstream(fcConf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                             "<fontconfig><dir>" << fonts << "</dir><cachedir>" << fcCache
                          << "</cachedir></fontconfig>\n";
  }
};

// Runs the program with its arguments as a child process, output discarded; its CPU
// time (user + system, children included) in seconds, or a negative value on failure.
double childCpuSeconds(const std::vector<std::string>& args, const std::string& fcConf) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setenv("FONTCONFIG_FILE", fcConf.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string selfPath() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// One iteration's time is the child's CPU time.
void timeChild(benchmark::State& state, const std::vector<std::string>& args) {
  const double cpu = childCpuSeconds(args, setup().fcConf);
  if (cpu < 0) {
    state.SkipWithError((args[0] + " failed").c_str());
    return;
  }
  state.SetIterationTime(cpu);
}

std::vector<std::string> ourScan() {
  return {selfPath(), "--scan-child", setup().fonts, setup().cache};
}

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
  bool dropped = true;
  for (auto _ : state) {
    fs::remove(fs::u8path(s.cache));
    dropped = dropPageCache() && dropped;
    timeChild(state, ourScan());
  }
  state.counters["page_cache_dropped"] = dropped;
}

void BM_FcCacheForce(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    fs::remove_all(fs::u8path(s.fcCache));
    dropPageCache();
    timeChild(state, {"fc-cache", "-f"});
  }
}

void BM_WarmScan(benchmark::State& state) {
  kes::fonts::scanFontFolders({setup().fonts}, setup().cache);  // leaves a valid cache file
  for (auto _ : state) timeChild(state, ourScan());
}

void BM_FcList(benchmark::State& state) {
  // fc-list reads fontconfig's own cache, as ours reads the cache file.
  childCpuSeconds({"fc-cache"}, setup().fcConf);
  for (auto _ : state) timeChild(state, {"fc-list"});
}

BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FcCacheForce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_FcList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Console output plus the time of every benchmark (the children's CPU time), for the ratios.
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
  // The child side of our scan: one scan of the folder with the cache file, then exit.
  if (argc == 4 && std::strcmp(argv[1], "--scan-child") == 0) {
    const auto result = kes::fonts::scanFontFolders({argv[2]}, argv[3]);
    return result.fileCount > 0 ? 0 : 1;
  }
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
  std::printf("process against process, CPU time:\n");
  if (fcCache > 0) std::printf("cold scan / fc-cache -f = %.3f (goal <= 0.5)\n", cold / fcCache);
  if (fcList > 0) std::printf("warm scan / fc-list     = %.3f (goal <= 1)\n", warm / fcList);
  benchmark::Shutdown();
  return 0;
}
