// The catalogue's cache file: one line per face, eight tab-separated fields (path,
// modified, size, face index, weight, italic, family, style), so a later start reads
// only the headers of font files that were added or changed. The file is outside input:
// any line that is not exactly eight fields is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/face_info.h"

namespace kes::fonts {

// A face as remembered, with the stamp of its file when it was read.
struct CachedFace {
  Face face;
  int64_t modified = 0;  // seconds since 1970
  int64_t size = 0;      // bytes
};

// Roaming application-data folder / "Kestrune" / "fontcache-v1.tsv" (relative to the
// current folder when the system names no roaming folder).
std::string cacheFolder();
std::string cachePath();

// Lines of the file in file order; pieces that are not exactly eight fields are skipped.
std::vector<CachedFace> parseCacheFile(std::string_view content);
// The whole file for these faces, in their order.
std::string formatCacheFile(const std::vector<CachedFace>& faces);

}  // namespace kes::fonts
