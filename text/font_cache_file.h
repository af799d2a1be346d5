// The catalogue's cache file: one line per face, ten tab-separated fields (path,
// modified, size, face index, weight, italic, family, style, outlines, coverage), so a
// later start reads only the headers of font files that were added or changed. The file
// is outside input: any line that is not exactly ten fields is ignored.
//
// Coverage is written as comma-separated ranges in lower-case hex, each "gap" or
// "gap+extra": the range's first code point lies gap past the code point just after the
// previous range (past U+0000 for the first one), and it holds extra more code points.
// "20+5e,21+7" is U+0020-U+007E and U+00A0-U+00A7.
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
  // False when the outlines or coverage field is not as the writer leaves it: the file is
  // then read again.
  bool wellFormed = true;
};

// Roaming application-data folder / "Kestrune" / "fontcache-v2.tsv" (relative to the
// current folder when the system names no roaming folder). The version is in the name, so
// a file of another layout is never read, and versions installed side by side do not
// rewrite each other's file.
std::string cacheFolder();
std::string cachePath();

// Lines of the file in file order; pieces that are not exactly ten fields are skipped.
std::vector<CachedFace> parseCacheFile(std::string_view content);
// The coverage field and back; false for a field the writer would not write.
std::string formatCoverage(const Coverage& coverage);
bool parseCoverage(std::string_view field, Coverage& coverage);
// The whole file for these faces, in their order.
std::string formatCacheFile(const std::vector<CachedFace>& faces);

}  // namespace kes::fonts
