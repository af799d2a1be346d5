// Installed font files the text tests read (Debian packages set up by scripts/setup).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace kes::test {

// Absolute path of a file under the system font folder; Wine sees it through drive Z:.
inline std::string systemFont(const std::string& relative) {
#ifdef _WIN32
  return "Z:/usr/share/fonts/" + relative;
#else
  return "/usr/share/fonts/" + relative;
#endif
}

inline const char* const kDejaVuSans = "truetype/dejavu/DejaVuSans.ttf";
inline const char* const kLiberationSans = "truetype/liberation2/LiberationSans-Regular.ttf";
inline const char* const kCantarell = "opentype/cantarell/Cantarell-Regular.otf";
inline const char* const kCantarellBold = "opentype/cantarell/Cantarell-Bold.otf";
inline const char* const kWqyMicroHei = "truetype/wqy/wqy-microhei.ttc";

inline std::vector<uint8_t> readFont(const std::string& relative) {
  std::vector<uint8_t> bytes;
  kes::platform::readFile(systemFont(relative), bytes, 64 * kes::platform::kMiB);
  return bytes;
}

}  // namespace kes::test
