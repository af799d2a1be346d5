// Any bytes as a font file: the header reader must stay inside them.
#include <cstdint>
#include <vector>

#include "text/face_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kes::fonts::MemoryRangeReader reader(data, size);
  std::vector<kes::fonts::Face> faces;
  kes::fonts::listFaces(reader, "fuzz.ttc", faces);
  for (const auto& f : faces)
    if (f.family.empty() || f.style.empty() || f.weight < 100 || f.weight > 1000) __builtin_trap();
  // The same bytes as one face's table directory, and as a name string.
  kes::fonts::Face face;
  kes::fonts::readFaceInfo(reader, 0, face);
  kes::fonts::utf16beToUtf8(data, size);
  return 0;
}
