// Live heap bytes by owner, for tests that show memory stays flat over a long run: the
// program that links this replaces malloc and its family (and operator new) for every
// library in the process, and books each block to the code that asked for it. A block
// asked for from the C or C++ runtime is booked to the first caller up the stack that is
// not the runtime. Linux only, and never in a sanitizer build (the sanitizer owns malloc).
#pragma once

#include <cstdint>

namespace kes::test {

enum HeapOwner {
  kHeapPlugin,  // a plug-in library (wordloop*.so)
  kHeapHost,    // the test program itself: test host, test code
  kHeapDriver,  // the GL driver and what it loads (Mesa, LLVM, EGL/GLX, X/Wayland clients)
  kHeapOther,   // runtime or loader with no caller above it (thread set-up, dlopen)
  kHeapOwners
};

struct HeapByOwner {
  int64_t bytes[kHeapOwners] = {};
  int64_t blocks[kHeapOwners] = {};
  int64_t untracked = 0;  // blocks the book had no room for (none in a healthy run)
};

HeapByOwner heapByOwner();

// Where memory grew: mark the live bytes of every call site, later print the sites whose
// live bytes changed by at least `atLeast` since the mark (library and offset, for
// addr2line).
void markHeapSites();
void printHeapGrowth(int64_t atLeast);
const char* heapOwnerName(int owner);

}  // namespace kes::test
