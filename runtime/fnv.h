// 64-bit FNV-1a: the one hash behind every cache key and change test in the system.
// Values are compared within one run; the one stored, in the font cache's last line,
// tells a whole file from a cut or mixed one, which needs no defence against forgery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kes {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Continues the hash `state` over the bytes; start with kFnvOffsetBasis.
inline uint64_t fnv1aBytes(const void* data, size_t size, uint64_t state = kFnvOffsetBasis) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    state ^= p[i];
    state *= kFnvPrime;
  }
  return state;
}

inline uint64_t fnv1a(std::string_view s, uint64_t state = kFnvOffsetBasis) {
  return fnv1aBytes(s.data(), s.size(), state);
}

}  // namespace kes
