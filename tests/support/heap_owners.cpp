#include "tests/support/heap_owners.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// glibc's own allocator, under the names it exports for replacements like this one.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace kes::test {
namespace {

// Code ranges of the loaded libraries, with the owner their name says. kRuntime means
// "look further up the stack".
constexpr int kRuntime = kHeapOwners;

struct Range {
  uintptr_t start, end;
  int owner;
};

int ownerOfLibrary(const char* path) {
  if (!path || !*path) return kHeapHost;  // the program itself
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (std::strstr(name, "wordloop")) return kHeapPlugin;
  if (std::strstr(path, "/dri/")) return kHeapDriver;
  static const char* const driver[] = {"libLLVM", "libEGL", "libGL", "libOpenGL", "libglapi",
                                       "libgbm", "libdrm", "libgallium", "libxcb", "libX",
                                       "libwayland", "libexpat", "libsensors", "libelf",
                                       "libxshmfence", "libz.", "libzstd"};
  for (const char* prefix : driver)
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return kHeapDriver;
  return kRuntime;
}

// The book: one entry per live block, open addressing with linear probing. Static, so
// keeping it allocates nothing.
struct Entry {
  uintptr_t key;    // 0: empty
  uint64_t value;   // size << 3 | owner
  uintptr_t site;   // the call site the block is booked to
};
constexpr size_t kSlots = size_t(1) << 22;
constexpr size_t kMaxLive = kSlots / 4 * 3;
Entry book[kSlots];
size_t live = 0;
HeapByOwner totals;

struct Ranges {
  Range at[1024];
  int count = 0;
};
Ranges ranges;  // under rangeLock
uintptr_t unknownPages[64];
unsigned unknownNext = 0;

// Two locks, neither held while unwinding or asking the loader: the unwinder takes locks
// of its own and allocates under them (a C++ exception on another thread does too), so
// holding one of ours there could close a cycle.
std::mutex lock;       // the book, the chains, the totals
std::mutex rangeLock;  // the code ranges
__attribute__((tls_model("initial-exec"))) thread_local bool busy = false;

size_t slotOf(uintptr_t key) { return size_t((key >> 4) * 0x9E3779B97F4A7C15ull >> 42) & (kSlots - 1); }

int readRanges(dl_phdr_info* info, size_t, void* data) {
  Ranges& out = *static_cast<Ranges*>(data);
  if (out.count >= int(std::size(out.at))) return 1;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (lo < hi) out.at[out.count++] = {lo, hi, ownerOfLibrary(info->dlpi_name)};
  return 0;
}

// With rangeLock held: the owner of `pc`, -2 when unknown, -1 when known to lie in no
// library (generated code).
int lookUp(uintptr_t pc) {
  for (int i = 0; i < ranges.count; ++i)
    if (pc >= ranges.at[i].start && pc < ranges.at[i].end) return ranges.at[i].owner;
  for (uintptr_t page : unknownPages)
    if (page == pc >> 12) return -1;
  return -2;
}

// Owner of the code at `pc`, -1 when it lies in no library.
int ownerOfCode(uintptr_t pc) {
  {
    std::lock_guard<std::mutex> hold(rangeLock);
    const int owner = lookUp(pc);
    if (owner != -2) return owner;
  }
  // A library loaded since the last look.
  static thread_local Ranges fresh;
  fresh.count = 0;
  dl_iterate_phdr(readRanges, &fresh);
  std::lock_guard<std::mutex> hold(rangeLock);
  ranges = fresh;
  const int owner = lookUp(pc);
  if (owner != -2) return owner;
  unknownPages[unknownNext++ % std::size(unknownPages)] = pc >> 12;
  return -1;
}

// Call chains blocks are booked to: a few frames from the first one of their owner, so a
// growth report names the code above a container's own allocation.
constexpr int kChainDepth = 4;
struct Chain {
  uintptr_t key;  // hash of the frames; 0: empty
  uintptr_t frames[kChainDepth];
};
constexpr size_t kChainSlots = size_t(1) << 16;
Chain chains[kChainSlots];

uintptr_t keepChain(void* const* frames, int n) {
  uintptr_t key = 0;
  for (int i = 0; i < n; ++i) key = (key ^ uintptr_t(frames[i])) * 0x100000001B3ull;
  key |= 1;
  size_t i = size_t(key >> 20) & (kChainSlots - 1);
  for (size_t probes = 0; probes < kChainSlots; ++probes, i = (i + 1) & (kChainSlots - 1)) {
    if (chains[i].key == key) return key;
    if (chains[i].key == 0) {
      chains[i].key = key;
      for (int f = 0; f < n; ++f) chains[i].frames[f] = uintptr_t(frames[f]);
      return key;
    }
  }
  return uintptr_t(frames[0]);  // table full: the frame alone
}

const Chain* findChain(uintptr_t key) {
  size_t i = size_t(key >> 20) & (kChainSlots - 1);
  for (size_t probes = 0; probes < kChainSlots && chains[i].key != 0; ++probes) {
    if (chains[i].key == key) return &chains[i];
    i = (i + 1) & (kChainSlots - 1);
  }
  return nullptr;
}

// Called with `busy` set and no lock held: allocations the unwinder makes go straight to
// glibc unbooked. Gives the frames the block is booked to (`count` of them); the
// driver's blocks go to their caller alone (they are many, and their growth is reported
// by library).
// KES_HEAP_DRIVER_CHAINS=1: the driver's blocks get a call chain too (slower), for a
// report that names the calls of ours behind its growth.
const bool driverChains = [] {
  const char* v = std::getenv("KES_HEAP_DRIVER_CHAINS");
  return v && *v == '1';
}();

struct Caller {
  int owner = kHeapOther;
  int count = 0;
  void* frames[kChainDepth];
};

Caller ownerOfCaller(uintptr_t caller) {
  Caller c;
  c.frames[0] = reinterpret_cast<void*>(caller);
  c.count = 1;
  const int direct = ownerOfCode(caller);
  if (direct == kHeapDriver && !driverChains) {
    c.owner = direct;
    return c;
  }
  void* frames[48];
  const int n = backtrace(frames, int(std::size(frames)));
  int from = 0;
  while (from < n && uintptr_t(frames[from]) != caller) ++from;
  if (direct == kHeapDriver) {
    // The driver's own frames nearest the allocation, then the first of ours above them.
    c.owner = direct;
    c.count = 0;
    for (int i = from; i < n && c.count < kChainDepth - 1; ++i) c.frames[c.count++] = frames[i];
    for (int i = from; i < n; ++i) {
      const int owner = ownerOfCode(uintptr_t(frames[i]));
      if (owner == kHeapPlugin || owner == kHeapHost) {
        c.frames[c.count++] = frames[i];
        break;
      }
    }
    if (c.count == 0) c.frames[c.count++] = reinterpret_cast<void*>(caller);
    return c;
  }
  for (int i = from; i < n; ++i) {
    const int owner = ownerOfCode(uintptr_t(frames[i]));
    if (owner >= 0 && owner != kRuntime) {
      c.owner = owner;
      c.count = std::min(kChainDepth, n - i);
      for (int f = 0; f < c.count; ++f) c.frames[f] = frames[i + f];
      return c;
    }
  }
  return c;
}

void book_in(void* p, size_t size, uintptr_t caller) {
  if (!p) return;
  const Caller who = ownerOfCaller(caller);
  std::lock_guard<std::mutex> hold(lock);
  if (live >= kMaxLive) {
    ++totals.untracked;
    return;
  }
  const int owner = who.owner;
  const uintptr_t site =
      who.count > 1 || owner != kHeapDriver ? keepChain(who.frames, who.count) : caller;
  size_t i = slotOf(uintptr_t(p));
  while (book[i].key != 0 && book[i].key != uintptr_t(p)) i = (i + 1) & (kSlots - 1);
  if (book[i].key == 0) ++live;
  else {
    const int old = int(book[i].value & 7);
    totals.bytes[old] -= int64_t(book[i].value >> 3);
    --totals.blocks[old];
  }
  book[i] = {uintptr_t(p), uint64_t(size) << 3 | uint64_t(owner), site};
  totals.bytes[owner] += int64_t(size);
  ++totals.blocks[owner];
}

void book_out(void* p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(lock);
  size_t i = slotOf(uintptr_t(p));
  while (book[i].key != uintptr_t(p)) {
    if (book[i].key == 0) return;  // from before the book, or from glibc's own calls
    i = (i + 1) & (kSlots - 1);
  }
  const int owner = int(book[i].value & 7);
  totals.bytes[owner] -= int64_t(book[i].value >> 3);
  --totals.blocks[owner];
  --live;
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  size_t hole = i;
  for (size_t j = (i + 1) & (kSlots - 1); book[j].key != 0; j = (j + 1) & (kSlots - 1)) {
    const size_t home = slotOf(book[j].key);
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      book[hole] = book[j];
      hole = j;
    }
  }
  book[hole] = {0, 0, 0};
}

// One guarded entry for every allocation function: the unwinder and dl_iterate_phdr may
// allocate themselves, and those calls must not come back into the book.
struct Guard {
  bool outer;
  Guard() : outer(!busy) { busy = true; }
  ~Guard() {
    if (outer) busy = false;
  }
};

void* tracked(void* p, size_t size, uintptr_t caller) {
  Guard g;
  if (g.outer) book_in(p, size, caller);
  return p;
}

void untrack(void* p) {
  Guard g;
  if (g.outer) book_out(p);
}

// The return address, as the unwinder reports it for the same frame.
uintptr_t callerOf(void* ra) { return uintptr_t(ra); }

// The unwinder loads its library on first use; do that now, not while the book is locked
// and another thread may be inside the loader.
__attribute__((constructor)) void loadUnwinder() {
  void* frames[2];
  backtrace(frames, 2);
}

void* newBlock(size_t size, uintptr_t caller) {
  void* p = __libc_malloc(size ? size : 1);
  return tracked(p, size, caller);
}

// Live bytes per call site, summed from the book into static tables (a dump must not
// change what it measures).
struct Site {
  uintptr_t site;
  int64_t bytes, blocks;
  int owner;
};
constexpr size_t kSiteSlots = size_t(1) << 16;
Site marked[kSiteSlots], current[kSiteSlots];

void sumSites(Site* table) {
  std::memset(static_cast<void*>(table), 0, sizeof(Site) * kSiteSlots);
  for (const Entry& e : book) {
    if (e.key == 0) continue;
    size_t i = size_t(e.site * 0x9E3779B97F4A7C15ull >> 48) & (kSiteSlots - 1);
    while (table[i].site != 0 && table[i].site != e.site) i = (i + 1) & (kSiteSlots - 1);
    table[i].site = e.site;
    table[i].bytes += int64_t(e.value >> 3);
    table[i].blocks += 1;
    table[i].owner = int(e.value & 7);
  }
}

const Site* findSite(const Site* table, uintptr_t site) {
  size_t i = size_t(site * 0x9E3779B97F4A7C15ull >> 48) & (kSiteSlots - 1);
  while (table[i].site != 0) {
    if (table[i].site == site) return &table[i];
    i = (i + 1) & (kSiteSlots - 1);
  }
  return nullptr;
}

}  // namespace

void markHeapSites() {
  Guard g;
  std::lock_guard<std::mutex> hold(lock);
  sumSites(marked);
}

void printHeapGrowth(int64_t atLeast) {
  Guard g;
  {
    std::lock_guard<std::mutex> hold(lock);
    sumSites(current);
  }
  // Sites gone since the mark count as now empty.
  for (const Site& then : marked)
    if (then.site != 0 && !findSite(current, then.site)) {
      const size_t i = size_t(then.site * 0x9E3779B97F4A7C15ull >> 48) & (kSiteSlots - 1);
      size_t j = i;
      while (current[j].site != 0) j = (j + 1) & (kSiteSlots - 1);
      current[j] = {then.site, 0, 0, then.owner};
    }
  for (const Site& now : current) {
    if (now.site == 0) continue;
    const Site* then = findSite(marked, now.site);
    const int64_t grown = now.bytes - (then ? then->bytes : 0);
    if (std::abs(grown) < atLeast) continue;
    std::printf("heap growth: %+9.1f KiB %+6lld blocks  %-9s", double(grown) / 1024.0,
                static_cast<long long>(now.blocks - (then ? then->blocks : 0)),
                heapOwnerName(now.owner));
    const Chain* chain = findChain(now.site);
    const uintptr_t single[kChainDepth] = {now.site};
    const uintptr_t* frames = chain ? chain->frames : single;
    for (int f = 0; f < kChainDepth && frames[f]; ++f) {
      Dl_info info{};
      const bool named = dladdr(reinterpret_cast<void*>(frames[f]), &info) != 0 && info.dli_fname;
      const char* slash = named ? std::strrchr(info.dli_fname, '/') : nullptr;
      std::printf(" %s+0x%lx", named ? (slash ? slash + 1 : info.dli_fname) : "?",
                  static_cast<unsigned long>(frames[f] - (named ? uintptr_t(info.dli_fbase) : 0)));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

HeapByOwner heapByOwner() {
  Guard g;
  std::lock_guard<std::mutex> hold(lock);
  return totals;
}

const char* heapOwnerName(int owner) {
  static const char* const names[] = {"plug-in", "test host", "GL driver", "runtime"};
  return owner >= 0 && owner < kHeapOwners ? names[owner] : "?";
}

}  // namespace kes::test

using kes::test::callerOf;
using kes::test::tracked;
using kes::test::untrack;

extern "C" {

void* malloc(size_t size) {
  return tracked(__libc_malloc(size), size, callerOf(__builtin_return_address(0)));
}
void* calloc(size_t n, size_t size) {
  return tracked(__libc_calloc(n, size), n * size, callerOf(__builtin_return_address(0)));
}
void* realloc(void* p, size_t size) {
  const uintptr_t caller = callerOf(__builtin_return_address(0));
  // Out of the book first: once glibc has it back, another thread may be handed `p`.
  untrack(p);
  void* q = __libc_realloc(p, size);
  // A failed realloc leaves the old block live: book it again.
  if (!q && p && size) tracked(p, malloc_usable_size(p), caller);
  return tracked(q, size, caller);
}
void free(void* p) {
  untrack(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  return tracked(__libc_memalign(alignment, size), size, callerOf(__builtin_return_address(0)));
}
void* aligned_alloc(size_t alignment, size_t size) {
  return tracked(__libc_memalign(alignment, size), size, callerOf(__builtin_return_address(0)));
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  *out = tracked(p, size, callerOf(__builtin_return_address(0)));
  return 0;
}
void* valloc(size_t size) {
  return tracked(__libc_memalign(4096, size), size, callerOf(__builtin_return_address(0)));
}

}  // extern "C"

// Plain operator new here too, so a C++ library's allocations are booked to the library
// (its call site), not to the C++ runtime.
void* operator new(size_t size) {
  if (void* p = kes::test::newBlock(size, callerOf(__builtin_return_address(0)))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = kes::test::newBlock(size, callerOf(__builtin_return_address(0)))) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return kes::test::newBlock(size, callerOf(__builtin_return_address(0)));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return kes::test::newBlock(size, callerOf(__builtin_return_address(0)));
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
