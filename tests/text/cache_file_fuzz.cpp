// Any bytes as the catalogue's cache file, and as its face lines: parsing never fails
// hard, what it keeps survives a write and a second read, and a written file cut short
// is never read.
#include <cstdint>
#include <string_view>

#include "text/font_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  // A whole file is rare here; when the bytes are one, its lines are read as they stand.
  const auto whole = kes::fonts::parseCacheFile(content);
  if (!whole.empty() && whole.size() != kes::fonts::parseCacheLines(content).size())
    __builtin_trap();

  const auto faces = kes::fonts::parseCacheLines(content);
  const std::string written = kes::fonts::formatCacheFile(faces);
  const auto again = kes::fonts::parseCacheFile(written);
  if (again.size() != faces.size()) __builtin_trap();
  for (size_t i = 0; i < faces.size(); ++i) {
    const auto &a = faces[i], &b = again[i];
    if (a.face.path != b.face.path || a.modified != b.modified || a.size != b.size ||
        a.face.faceIndex != b.face.faceIndex || a.face.weight != b.face.weight ||
        a.face.italic != b.face.italic || a.face.family.size() != b.face.family.size() ||
        a.face.outlines != b.face.outlines)
      __builtin_trap();
    // A coverage the parser accepts survives the writer, references included.
    if (a.wellFormed && (!b.wellFormed || a.face.coverage != b.face.coverage)) __builtin_trap();
    uint64_t next = 0;
    for (const auto& r : a.face.coverage.ranges()) {
      if (r.first < next || r.last < r.first || r.last > 0x10FFFF) __builtin_trap();
      next = uint64_t(r.last) + 2;
    }
  }
  if (!written.empty() && !kes::fonts::parseCacheFile(written.substr(0, size % written.size())).empty())
    __builtin_trap();
  return 0;
}
