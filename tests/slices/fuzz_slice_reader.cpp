// Fuzz target for the slice configuration reader: any bytes must read without a
// crash, and whatever it accepts must keep the promises its users build on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "slices/slice_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kes::SliceSet set;
  const bool ok = kes::readSliceSet(std::string_view(reinterpret_cast<const char*>(data), size), set);
  if (!ok) {
    if (!set.slices.empty()) std::abort();
    return 0;
  }
  if (!(set.compositionWidth > 0) || !(set.compositionHeight > 0)) std::abort();
  if (!std::isfinite(set.compositionWidth) || !std::isfinite(set.compositionHeight)) std::abort();
  int32_t number = 0;
  for (const kes::Slice& s : set.slices) {
    if (s.number != ++number || s.outline.size() < 3) std::abort();
    for (const kes::SlicePoint& p : s.outline) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
      if (p.x < s.boundsMin.x || p.y < s.boundsMin.y || p.x > s.boundsMax.x || p.y > s.boundsMax.y) std::abort();
    }
    if (s.boundsMax.x - s.boundsMin.x < 0.5 || s.boundsMax.y - s.boundsMin.y < 0.5) std::abort();
  }
  return 0;
}
