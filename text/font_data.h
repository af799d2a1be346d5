// Loaded fonts: one font file and face, parsed by stb_truetype and shared read-only, and
// the small cache of the last six of them. kes_text holds the one stb_truetype
// implementation of the library; other targets only include the header.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stb_truetype.h"
#include "text/face_info.h"

namespace kes::fonts {

// One font file and face index. Never changed after loadFont built it; `info` points
// into `bytes`, so the object is never copied or moved.
struct FontData {
  std::string key;             // path + "#" + face index
  std::vector<uint8_t> bytes;  // the whole file
  stbtt_fontinfo info{};
  bool ok = false;  // stb_truetype accepted the face; a false one draws nothing

  FontData() = default;
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;
};

using FontPtr = std::shared_ptr<const FontData>;

// Held by every strip build from start to end; it also guards the font cache, so
// loadFont, fontDataCache, resolveFont and lookupGlyph are called only under it.
extern std::mutex buildMutex;

// The face's font from the cache, or read and parsed now and added to it (failures too,
// so a broken file is not read again on every build). Never empty; check `ok`.
FontPtr loadFont(const Face& face);

// Loaded fonts, oldest first, at most kFontCacheSize; a hit does not reorder them.
constexpr size_t kFontCacheSize = 6;
std::vector<FontPtr>& fontDataCache();

}  // namespace kes::fonts
