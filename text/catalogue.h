// The catalogue of installed font families, built once per loaded library by a scan of
// the system and per-user font folders. A family's position in it is the value of the
// "Font" option that hosts store, so its order is part of the contract: families sorted
// by their ASCII-lower-cased names, byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "text/face_info.h"

namespace kes::fonts {

struct Family {
  std::string name;         // as written in the first face that joined the family
  std::vector<Face> faces;  // discovery order; no two share a style (ignoring ASCII case)
};

using Catalogue = std::vector<Family>;

// A font file as the folder walk found it.
struct FontFile {
  std::string path;
  int64_t modified = 0;  // seconds since 1970
  uint64_t size = 0;
};

// The catalogue; the first call scans (concurrent first callers wait for that one scan),
// later calls return at once. The reference stays valid while the library is loaded.
const Catalogue& families();

// Scans the platform's font folders, rewrites the cache file when it is out of date and
// logs the summary line. Used once by families().
Catalogue scanFonts();

struct ScanResult {
  Catalogue families;
  int fileCount = 0;          // font files found by the walks, not faces
  bool cacheWritten = false;  // a new cache file was written successfully
};

// The scan over explicit folders (earlier folders win) and cache file; writes no log.
ScanResult scanFontFolders(const std::vector<std::string>& folders, const std::string& cacheFile);

// Appends the font files (.ttf .otf .ttc .otc, any case) in `folder` and up to four levels
// of sub-folders below it; paths already in `seen` are skipped. Start with depth 0.
void collectFontFiles(const std::string& folder, int depth, std::vector<FontFile>& files,
                      std::unordered_set<std::string>& seen);

// Groups faces into families: hidden (".name") and LastResort families are left out,
// names equal ignoring ASCII case merge, and of two faces with the same style the first
// one wins.
Catalogue buildFamilies(const std::vector<Face>& faces);

}  // namespace kes::fonts
