#include "tools/preview_clock.h"

#include <dlfcn.h>
#include <link.h>
#include <time.h>

#include <atomic>

namespace kes::tools::previewclock {
namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec*);

// Code ranges whose readings are held: the plug-in itself and the C++ runtime, through
// which std::chrono::steady_clock reads the clock on behalf of the plug-in.
struct Range {
  std::atomic<uintptr_t> begin{0}, end{0};
};
Range ranges[2];
std::atomic<bool> holding{false};
std::atomic<int64_t> origin{0}, offset{0};
std::atomic<uint64_t> readings{0};

ClockGetTime realClock() {
  static const ClockGetTime real =
      reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

int64_t realMonotonic() {
  struct timespec ts {};
  realClock()(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Search {
  uintptr_t base = 0, begin = 0, end = 0;
};

int findCode(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_addr != search->base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz;
    if (!search->begin || b < search->begin) search->begin = b;
    if (e > search->end) search->end = e;
  }
  return search->end ? 1 : 0;
}

bool codeRange(const void* address, Range& range) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return false;
  Search search;
  search.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  dl_iterate_phdr(findCode, &search);
  if (!search.end) return false;
  range.begin = search.begin;
  range.end = search.end;
  return true;
}

bool held(uintptr_t caller) {
  for (const Range& r : ranges)
    if (caller >= r.begin.load(std::memory_order_relaxed) &&
        caller < r.end.load(std::memory_order_relaxed))
      return true;
  return false;
}

}  // namespace

bool hold(const void* anyCodeAddress, std::string& error) {
  if (!realClock()) {
    error = "no clock_gettime to forward to";
    return false;
  }
  if (!codeRange(anyCodeAddress, ranges[0])) {
    error = "cannot find the plug-in's code in the process";
    return false;
  }
  // The runtime's steady_clock::now, looked up by name so that no reference to it
  // binds to a copy of our own.
  if (void* now = dlsym(RTLD_DEFAULT, "_ZNSt6chrono3_V212steady_clock3nowEv"))
    codeRange(now, ranges[1]);
  origin = realMonotonic();
  offset = 0;
  holding = true;
  return true;
}

void set(int64_t nanoseconds) { offset = nanoseconds; }

uint64_t heldReadings() { return readings; }

}  // namespace kes::tools::previewclock

using namespace kes::tools::previewclock;

// Exported from the executable (ENABLE_EXPORTS), so it comes first in the lookup of
// every library the process loads.
extern "C" __attribute__((visibility("default"), noinline)) int clock_gettime(
    clockid_t clock, struct timespec* ts) {
  const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  if (clock == CLOCK_MONOTONIC && holding.load(std::memory_order_acquire) && held(caller)) {
    const int64_t t = origin.load() + offset.load();
    ts->tv_sec = time_t(t / 1000000000);
    ts->tv_nsec = long(t % 1000000000);
    readings.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  return realClock()(clock, ts);
}
