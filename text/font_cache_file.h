// The catalogue's cache file: one line per face, ten tab-separated fields (path,
// modified, size, face index, weight, italic, family, style, outlines, coverage), so a
// later start reads only the headers of font files that were added or changed. The last
// line is "end", the number of face lines and the FNV-1a hash of every byte before it
// (16 hex digits): a file cut short or mixed from two writers is read as no file at all.
// Within a whole file, a line that is not exactly ten fields is ignored.
//
// Coverage is written in lower-case hex without leading zeros: the number of code points,
// ";", then the blocks of 256 code points that map anything, comma-separated, each as its
// gap past the block after the one before (past block 0 for the first) followed by "*"
// for a full block or ":" and 64 digits, digit k holding code points 4k to 4k + 3 of the
// block, lowest bit first: "200;0*,1*" is U+0000-U+00FF and U+0200-U+02FF. "=2" is the
// coverage of face 2 of the same file on an earlier line (faces of a collection that share
// one cmap). A face costs at most 4,352 blocks of 66 bytes, whatever its font says.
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

// Roaming application-data folder / "Kestrune" / "fontcache-v3.tsv" (relative to the
// current folder when the system names no roaming folder). The version is in the name, so
// a file of another layout is never read, and versions installed side by side do not
// rewrite each other's file.
std::string cacheFolder();
std::string cachePath();

// The face lines of a whole file in file order; nothing when the file is not whole (no
// final "end" line, or one whose count or hash disagrees with the lines before it).
std::vector<CachedFace> parseCacheFile(std::string_view content);
// The whole file for these faces, in their order.
std::string formatCacheFile(const std::vector<CachedFace>& faces);

// The two halves of the above: face lines without the final line, and that line added.
std::vector<CachedFace> parseCacheLines(std::string_view lines);
std::string formatCacheLines(const std::vector<CachedFace>& faces);
std::string sealCacheFile(std::string lines);

// The coverage field and back; false for a field the writer would not write (a reference
// to another face included).
std::string formatCoverage(const Coverage& coverage);
bool parseCoverage(std::string_view field, Coverage& coverage);

}  // namespace kes::fonts
