// Counts every heap allocation of the program that links this, to show that a steady
// frame makes none. Replaces the global operator new, so keep it out of sanitizer
// builds, whose allocators own new.
#pragma once

namespace kes::test {

// Allocations through operator new since the program started.
long allocationCount();

}  // namespace kes::test
