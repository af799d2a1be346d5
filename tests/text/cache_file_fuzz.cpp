// Any bytes as the catalogue's cache file: parsing never fails hard, and what it keeps
// survives a write and a second read.
#include <cstdint>
#include <string_view>

#include "text/font_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto faces = kes::fonts::parseCacheFile(content);
  const auto again = kes::fonts::parseCacheFile(kes::fonts::formatCacheFile(faces));
  if (again.size() != faces.size()) __builtin_trap();
  for (size_t i = 0; i < faces.size(); ++i) {
    const auto &a = faces[i], &b = again[i];
    if (a.face.path != b.face.path || a.modified != b.modified || a.size != b.size ||
        a.face.faceIndex != b.face.faceIndex || a.face.weight != b.face.weight ||
        a.face.italic != b.face.italic || a.face.family.size() != b.face.family.size() ||
        a.face.outlines != b.face.outlines)
      __builtin_trap();
    // A coverage the parser accepts is canonical, so it is written back as it was read.
    if (a.wellFormed && (!b.wellFormed || a.face.coverage.ranges != b.face.coverage.ranges))
      __builtin_trap();
    uint64_t next = 0;
    for (const auto& r : a.face.coverage.ranges) {
      if (r.first < next || r.last < r.first || r.last > 0x10FFFF) __builtin_trap();
      next = uint64_t(r.last) + 2;
    }
  }
  return 0;
}
