/*
 * Reduces a strip request to one 64-bit FNV-1a hash, chaining the text, family, packed flags and
 * the raw bits of size, letter spacing and pad ratio.
 */
#include <cstring>

#include "runtime/fnv.h"
#include "text/strip.h"

namespace kes::fonts {

namespace {

uint64_t hashWord(uint32_t v, uint64_t state) {
  // A fixed little-endian byte order keeps the hash the same on any host.
  const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return fnv1aBytes(le, sizeof le, state);
}

uint64_t hashFloat(float f, uint64_t state) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return hashWord(bits, state);
}

}  // namespace

uint64_t requestHash(const StripRequest& r) {
  uint64_t h = fnv1a(r.text);
  h = fnv1a(r.family, h);
  // Example: stacked, style 1 and magnified give 1 + 2 + 8 = 11.
  const uint32_t flags = static_cast<uint32_t>(r.stacked ? 1 : 0) + 2u * static_cast<uint32_t>(r.style) +
                         (r.magnified ? 8u : 0u);
  h = hashWord(flags, h);
  h = hashFloat(r.size, h);
  h = hashFloat(r.letterSpacing, h);
  return hashFloat(r.padRatio, h);
}

}  // namespace kes::fonts
