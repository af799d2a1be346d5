// Any bytes as a font file: the header reader must stay inside them.
#include <cstdint>
#include <vector>

#include "text/face_info.h"

namespace {

// Sorted, inside Unicode, neither overlapping nor touching.
void checkCoverage(const kes::fonts::Coverage& coverage) {
  uint64_t next = 0;
  for (const auto& r : coverage.ranges()) {
    if (r.first < next || r.last < r.first || r.last > 0x10FFFF) __builtin_trap();
    next = uint64_t(r.last) + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kes::fonts::MemoryRangeReader reader(data, size);
  std::vector<kes::fonts::Face> faces;
  kes::fonts::listFaces(reader, "fuzz.ttc", faces);
  for (const auto& f : faces) {
    if (f.family.empty() || f.style.empty() || f.weight < 100 || f.weight > 1000) __builtin_trap();
    checkCoverage(f.coverage);
  }
  // The same bytes as one face's table directory, as a cmap table, and as a name string.
  kes::fonts::Face face;
  kes::fonts::readFaceInfo(reader, 0, face);
  checkCoverage(kes::fonts::readCoverage(std::vector<uint8_t>(data, data + size)));
  kes::fonts::utf16beToUtf8(data, size);
  return 0;
}
