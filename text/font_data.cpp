// stb_truetype trusts the font it is given: it bounds-checks nothing inside the tables.
// The fonts loaded here come only from the system's and the user's own font folders (a
// catalogue face names a file the folder walk found), so they are taken as installed
// fonts, not as hostile input. What is checked here is what a truncated or half-copied
// file would break: the table directory and every table lie inside the file.
#include "text/font_data.h"

#include <algorithm>

#include "runtime/platform.h"

namespace kes::fonts {
namespace {

constexpr uint64_t kMaxFontBytes = 64 * platform::kMiB;

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The face's offset when its table directory, its tables and its units per em are sane;
// -1 otherwise.
int wholeFaceOffset(const std::vector<uint8_t>& b, int32_t faceIndex) {
  const uint64_t size = b.size();
  if (faceIndex < 0 || size < 12) return -1;
  if (std::equal(b.begin(), b.begin() + 4, "ttcf") &&
      12 + 4 * (uint64_t(faceIndex) + 1) > size)
    return -1;
  const int offset = stbtt_GetFontOffsetForIndex(b.data(), faceIndex);
  if (offset < 0 || uint64_t(offset) + 12 > size) return -1;
  const uint32_t numTables = be16(b.data() + offset + 4);
  if (uint64_t(offset) + 12 + 16ull * numTables > size) return -1;
  bool head = false;
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint8_t* rec = b.data() + offset + 12 + 16 * i;
    const uint64_t start = be32(rec + 8), length = be32(rec + 12);
    if (start + length > size) return -1;
    if (std::equal(rec, rec + 4, "head")) {
      // stb_truetype divides by the units per em.
      if (length < 54 || be16(b.data() + start + 18) == 0) return -1;
      head = true;
    }
  }
  return head ? offset : -1;
}

std::shared_ptr<FontData> readFont(const Face& face, std::string key) {
  auto font = std::make_shared<FontData>();
  font->key = std::move(key);
  if (!platform::readFile(face.path, font->bytes, kMaxFontBytes)) return font;
  const int offset = wholeFaceOffset(font->bytes, face.faceIndex);
  font->ok = offset >= 0 && stbtt_InitFont(&font->info, font->bytes.data(), offset) != 0;
  return font;
}

}  // namespace

std::mutex buildMutex;

std::vector<FontPtr>& fontDataCache() {
  // Never destroyed: a strip build on the worker may still use it while the process exits.
  static auto* cache = new std::vector<FontPtr>();
  return *cache;
}

FontPtr loadFont(const Face& face) {
  std::string key = face.path + "#" + std::to_string(face.faceIndex);
  auto& cache = fontDataCache();
  for (const auto& font : cache)
    if (font->key == key) return font;
  FontPtr font = readFont(face, std::move(key));
  if (cache.size() >= kFontCacheSize) cache.erase(cache.begin());
  cache.push_back(font);
  return font;
}

}  // namespace kes::fonts
