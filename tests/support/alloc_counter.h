// Counts every heap allocation of the program that links this, to show that a steady
// frame makes none: every form of operator new, and malloc, calloc and realloc (wrapped
// at link time). Replaces the global operator new, so keep it out of sanitizer builds,
// whose allocators own new.
#pragma once

namespace kes::test {

// Heap allocations since the program started.
long allocationCount();

}  // namespace kes::test
