// Any bytes as strip text, with the first byte choosing size, spacing and stacking:
// the build gives a strip or `ok` false, never a fault. Small sizes keep runs fast; the
// text paths are the same at every size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/text/font_files.h"
#include "text/strip_builder.h"

namespace {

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
    r.size = 8.0f + static_cast<float>(b & 7);
    r.stacked = (b & 8) != 0;
    r.letterSpacing = static_cast<float>((b >> 4) & 7) * 0.25f - 0.5f;
    r.style = b >> 7;
    ++data;
    --size;
  }
  r.text.assign(reinterpret_cast<const char*>(data), size);
  const auto strip = kes::fonts::buildStrip(catalogue(), r);
  if (strip->ok && strip->pixels.size() != static_cast<size_t>(strip->texW) * static_cast<size_t>(strip->texH))
    __builtin_trap();
  return 0;
}
