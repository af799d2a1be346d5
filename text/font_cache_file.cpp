#include "text/font_cache_file.h"

#include <limits>

#include "runtime/platform.h"

namespace kes::fonts {
namespace {

// Leading decimal number of a field (blanks and a sign allowed before the digits, as a
// C conversion takes them), saturated to the range; 0 when there is none.
int64_t leadingNumber(std::string_view s, int64_t lo, int64_t hi) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate towards the sign's side so that the most negative value fits too.
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    if (negative) {
      if (value < (lo + digit) / 10) return lo;
      value = value * 10 - digit;
    } else {
      if (value > (hi - digit) / 10) return hi;
      value = value * 10 + digit;
    }
  }
  return value;
}

int32_t leadingInt(std::string_view s) {
  return static_cast<int32_t>(leadingNumber(s, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
}
int64_t leadingInt64(std::string_view s) {
  return leadingNumber(s, std::numeric_limits<int64_t>::min(),
                       std::numeric_limits<int64_t>::max());
}

// Names are written on one line in one field.
void appendName(std::string& out, const std::string& name) {
  for (char c : name) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

}  // namespace

std::string cacheFolder() { return platform::joinPath(platform::roamingAppData(), "Kestrune"); }

std::string cachePath() { return platform::joinPath(cacheFolder(), "fontcache-v1.tsv"); }

std::vector<CachedFace> parseCacheFile(std::string_view content) {
  std::vector<CachedFace> faces;
  size_t lineStart = 0;
  while (lineStart <= content.size()) {
    size_t lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = content.size();
    const std::string_view line = content.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    std::string_view field[8];
    size_t n = 0, start = 0;
    bool tooMany = false;
    for (;;) {
      const size_t tab = line.find('\t', start);
      const std::string_view piece = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (n == 8) {
        tooMany = true;
        break;
      }
      field[n++] = piece;
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (tooMany || n != 8) continue;

    CachedFace c;
    c.face.path = std::string(field[0]);
    c.modified = leadingInt64(field[1]);
    c.size = leadingInt64(field[2]);
    c.face.faceIndex = leadingInt(field[3]);
    c.face.weight = leadingInt(field[4]);
    c.face.italic = field[5] == "1";
    c.face.family = std::string(field[6]);
    c.face.style = std::string(field[7]);
    faces.push_back(std::move(c));
  }
  return faces;
}

std::string formatCacheFile(const std::vector<CachedFace>& faces) {
  std::string out;
  for (const auto& c : faces) {
    out += c.face.path;
    out += '\t';
    out += std::to_string(c.modified);
    out += '\t';
    out += std::to_string(c.size);
    out += '\t';
    out += std::to_string(c.face.faceIndex);
    out += '\t';
    out += std::to_string(c.face.weight);
    out += '\t';
    out += c.face.italic ? '1' : '0';
    out += '\t';
    appendName(out, c.face.family);
    out += '\t';
    appendName(out, c.face.style);
    out += '\n';
  }
  return out;
}

}  // namespace kes::fonts
