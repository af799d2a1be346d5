#include "text/catalogue.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "frame/log.h"
#include "runtime/ascii.h"
#include "runtime/clock.h"
#include "runtime/platform.h"
#include "text/font_cache_file.h"

namespace kes::fonts {
namespace {

constexpr int kMaxDepth = 5;  // the folder itself and four levels below it
constexpr uint64_t kMaxCacheBytes = 32 * platform::kMiB;
constexpr int kMinWeight = 100, kMaxWeight = 1000;  // as the face reader leaves them

bool isFontFileName(const std::string& name) {
  if (name.size() <= 4) return false;
  const std::string ext = asciiLower(std::string_view(name).substr(name.size() - 4));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// Cached faces of one path, usable only when every line agrees with the file on disk.
struct CachedFile {
  std::vector<Face> faces;
  int64_t modified = 0;
  int64_t size = 0;
  bool consistent = true;
};

std::unordered_map<std::string, CachedFile> readCache(const std::string& cacheFile) {
  std::unordered_map<std::string, CachedFile> byPath;
  std::vector<uint8_t> bytes;
  if (!platform::readFile(cacheFile, bytes, kMaxCacheBytes)) return byPath;
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto& c : parseCacheFile(content)) {
    auto [it, fresh] = byPath.try_emplace(c.face.path);
    CachedFile& file = it->second;
    if (fresh) {
      file.modified = c.modified;
      file.size = c.size;
    } else if (file.modified != c.modified || file.size != c.size) {
      file.consistent = false;
    }
    // A face without a family name never comes from the reader; such a line was damaged
    // or edited, so the file is read again rather than listing a nameless family.
    if (trimView(c.face.family).empty()) file.consistent = false;
    // Nor a weight outside the range the reader keeps.
    if (c.face.weight < kMinWeight || c.face.weight > kMaxWeight) file.consistent = false;
    if (!c.wellFormed) file.consistent = false;
    file.faces.push_back(std::move(c.face));
  }
  return byPath;
}

}  // namespace

void collectFontFiles(const std::string& folder, int depth, std::vector<FontFile>& files,
                      std::unordered_set<std::string>& seen) {
  if (depth >= kMaxDepth) return;
  for (const auto& entry : platform::listDir(folder)) {
    std::string path = platform::joinPath(folder, entry.name);
    if (entry.isDirectory) {
      collectFontFiles(path, depth + 1, files, seen);
    } else if (isFontFileName(entry.name) && seen.insert(path).second) {
      files.push_back({std::move(path), entry.modified, entry.size});
    }
  }
}

Catalogue buildFamilies(const std::vector<Face>& faces) {
  std::map<std::string, Family> byKey;  // std::string orders bytes as unsigned values
  for (const auto& face : faces) {
    if (face.family.empty() || face.family[0] == '.' ||
        face.family.find("LastResort") != std::string::npos)
      continue;
    auto [it, fresh] = byKey.try_emplace(asciiLower(face.family));
    Family& family = it->second;
    if (fresh) family.name = face.family;
    const std::string style = asciiLower(face.style);
    const bool taken = std::any_of(family.faces.begin(), family.faces.end(), [&](const Face& f) {
      return asciiEqualsIgnoreCase(f.style, style);
    });
    if (!taken) family.faces.push_back(face);
  }
  Catalogue out;
  out.reserve(byKey.size());
  for (auto& [key, family] : byKey) out.push_back(std::move(family));
  return out;
}

ScanResult scanFontFolders(const std::vector<std::string>& folders, const std::string& cacheFile) {
  std::vector<FontFile> files;
  std::unordered_set<std::string> seen;
  for (const auto& folder : folders) collectFontFiles(folder, 0, files, seen);

  const auto cache = readCache(cacheFile);
  std::vector<CachedFace> result;
  bool stale = cache.size() != files.size();
  for (const auto& file : files) {
    const auto it = cache.find(file.path);
    if (it != cache.end() && it->second.consistent && it->second.modified == file.modified &&
        it->second.size == static_cast<int64_t>(file.size)) {
      for (const auto& face : it->second.faces)
        result.push_back({face, file.modified, static_cast<int64_t>(file.size)});
      continue;
    }
    stale = true;
    std::vector<Face> faces;
    listFaces(file.path, faces);
    for (auto& face : faces)
      result.push_back({std::move(face), file.modified, static_cast<int64_t>(file.size)});
  }

  ScanResult scan;
  scan.fileCount = static_cast<int>(files.size());
  if (stale) {
    // A failure leaves the old file in place; the catalogue does not depend on it.
    const size_t cut = cacheFile.find_last_of("/\\");
    const bool folderOk = cut == std::string::npos || platform::makeDirs(cacheFile.substr(0, cut));
    scan.cacheWritten = folderOk && platform::writeFileAtomic(cacheFile, formatCacheFile(result));
  }

  std::vector<Face> faces;
  faces.reserve(result.size());
  for (auto& c : result) faces.push_back(std::move(c.face));
  scan.families = buildFamilies(faces);
  return scan;
}

Catalogue scanFonts() {
  const double t0 = nowSeconds();
  ScanResult scan = scanFontFolders(platform::fontDirs(), cachePath());
  log("Plex9pro: %d font families (%d files) in %.0f ms", static_cast<int>(scan.families.size()),
      scan.fileCount, (nowSeconds() - t0) * 1000.0);
  return std::move(scan.families);
}

const Catalogue& families() {
  // A function-local static: concurrent first callers wait for the one scan. It is built
  // before any strip build starts the worker, so it outlives the worker's exit handler.
  static const Catalogue catalogue = scanFonts();
  return catalogue;
}

}  // namespace kes::fonts
