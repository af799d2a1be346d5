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

constexpr size_t kFields = 10;

char hexDigit(uint32_t v) { return "0123456789abcdef"[v & 15]; }

void appendHex(std::string& out, uint32_t v) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = hexDigit(v);
    v >>= 4;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

// A hex number of one to six digits at the start of `s`; advances past it.
bool takeHex(std::string_view& s, uint32_t& value) {
  size_t i = 0;
  value = 0;
  for (; i < s.size() && i < 7; ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else break;
    value = value * 16 + d;
  }
  if (i == 0 || i > 6) return false;
  s.remove_prefix(i);
  return true;
}

}  // namespace

std::string formatCoverage(const Coverage& coverage) {
  std::string out;
  uint32_t next = 0;
  for (const auto& r : coverage.ranges) {
    if (!out.empty()) out += ',';
    appendHex(out, r.first - next);
    if (r.last != r.first) {
      out += '+';
      appendHex(out, r.last - r.first);
    }
    next = r.last + 1;
  }
  return out;
}

bool parseCoverage(std::string_view field, Coverage& coverage) {
  coverage.ranges.clear();
  uint64_t next = 0;
  while (!field.empty()) {
    if (!coverage.ranges.empty()) {
      if (field[0] != ',') return false;
      field.remove_prefix(1);
    }
    uint32_t gap = 0, extra = 0;
    if (!takeHex(field, gap)) return false;
    if (!field.empty() && field[0] == '+') {
      field.remove_prefix(1);
      if (!takeHex(field, extra) || extra == 0) return false;
    }
    // Ranges after the first never touch the one before (the writer merges them).
    if (!coverage.ranges.empty() && gap == 0) return false;
    const uint64_t first = next + gap, last = first + extra;
    if (last > 0x10FFFF) return false;
    coverage.ranges.push_back({uint32_t(first), uint32_t(last)});
    next = last + 1;
  }
  return true;
}

std::string cacheFolder() { return platform::joinPath(platform::roamingAppData(), "Kestrune"); }

std::string cachePath() { return platform::joinPath(cacheFolder(), "fontcache-v2.tsv"); }

std::vector<CachedFace> parseCacheFile(std::string_view content) {
  std::vector<CachedFace> faces;
  size_t lineStart = 0;
  while (lineStart <= content.size()) {
    size_t lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = content.size();
    const std::string_view line = content.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    std::string_view field[kFields];
    size_t n = 0, start = 0;
    bool tooMany = false;
    for (;;) {
      const size_t tab = line.find('\t', start);
      const std::string_view piece = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (n == kFields) {
        tooMany = true;
        break;
      }
      field[n++] = piece;
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (tooMany || n != kFields) continue;

    CachedFace c;
    c.face.path = std::string(field[0]);
    c.modified = leadingInt64(field[1]);
    c.size = leadingInt64(field[2]);
    c.face.faceIndex = leadingInt(field[3]);
    c.face.weight = leadingInt(field[4]);
    c.face.italic = field[5] == "1";
    c.face.family = std::string(field[6]);
    c.face.style = std::string(field[7]);
    c.face.outlines = field[8] == "1";
    c.wellFormed = (field[8] == "1" || field[8] == "0") && parseCoverage(field[9], c.face.coverage);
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
    out += '\t';
    out += c.face.outlines ? '1' : '0';
    out += '\t';
    out += formatCoverage(c.face.coverage);
    out += '\n';
  }
  return out;
}

}  // namespace kes::fonts
