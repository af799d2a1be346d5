// Any bytes as strip text, with the first byte choosing size, spacing, stacking, style
// and magnification: the build gives a strip or `ok` false, never a fault. Small sizes
// keep runs fast; the text paths are the same at every size. A magnified request is made
// just large enough for the multi-channel field, and its text is cut short: each glyph
// costs there as much as dozens of small ones.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/text/font_files.h"
#include "text/strip_builder.h"

namespace {

// The smallest whole size whose magnified build takes the multi-channel field.
constexpr float kMagnifiedSize = 134.0f;
constexpr size_t kMagnifiedTextBytes = 12;

const kes::fonts::Catalogue& catalogue() {
  static const kes::fonts::Catalogue c = [] {
    kes::fonts::Face f;
    f.path = kes::test::systemFont(kes::test::kDejaVuSans);
    f.family = "DejaVu Sans";
    f.style = "Book";
    return kes::fonts::buildFamilies({f});
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kes::fonts::StripRequest r;
  r.family = "DejaVu Sans";
  r.padRatio = 0.22f;
  if (size > 0) {
    const uint8_t b = data[0];
    r.magnified = (b & 4) != 0;
    r.size = (r.magnified ? kMagnifiedSize : 8.0f) + static_cast<float>(b & 3);
    r.stacked = (b & 8) != 0;
    r.letterSpacing = static_cast<float>((b >> 4) & 7) * 0.25f - 0.5f;
    r.style = b >> 7;
    ++data;
    --size;
  }
  if (r.magnified) size = std::min(size, kMagnifiedTextBytes);
  r.text.assign(reinterpret_cast<const char*>(data), size);
  const auto strip = kes::fonts::buildStrip(catalogue(), r);
  if (!strip->ok) return 0;
  const size_t texels = static_cast<size_t>(strip->texW) * static_cast<size_t>(strip->texH);
  if (strip->multiChannel ? strip->multi.size() != texels * 4 || !strip->pixels.empty() || strip->rows != 1
                          : strip->pixels.size() != texels || !strip->multi.empty())
    __builtin_trap();
  return 0;
}
