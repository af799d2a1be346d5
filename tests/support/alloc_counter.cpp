#include "tests/support/alloc_counter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

// The C allocation functions, wrapped at link time (-Wl,--wrap=..., set by the
// kes_test_alloc target), so allocations that never pass operator new count as well.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);

void* __wrap_malloc(std::size_t size) {
  count();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  count();
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
  count();
  return __real_realloc(p, size);
}
}

namespace {

// Every form of operator new ends here or in alignedNew; both count once and take
// their memory from the real malloc, so the wrapper does not count them again.
void* plainNew(std::size_t size) {
  count();
  if (void* p = __real_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

// The block's start is kept just before the aligned pointer, for the matching delete.
void* alignedNew(std::size_t size, std::align_val_t alignment) {
  count();
  const std::size_t align = std::max<std::size_t>(static_cast<std::size_t>(alignment), sizeof(void*));
  void* block = __real_malloc(size + align + sizeof(void*));
  if (!block) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  void** aligned = reinterpret_cast<void**>((start + align - 1) & ~(std::uintptr_t(align) - 1));
  aligned[-1] = block;
  return aligned;
}

void alignedDelete(void* p) {
  if (p) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return plainNew(size); }
void* operator new[](std::size_t size) { return plainNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return plainNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t a) { return alignedNew(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return alignedNew(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return alignedNew(size, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& tag) noexcept {
  return operator new(size, a, tag);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { alignedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { alignedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { alignedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { alignedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { alignedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  alignedDelete(p);
}

namespace kes::test {
long allocationCount() { return allocations.load(std::memory_order_relaxed); }
}  // namespace kes::test
