#include "text/font_cache_file.h"

#include <algorithm>
#include <limits>

#include "runtime/fnv.h"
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

// A hex number of one to six digits at the start of `s`, without leading zeros; advances
// past it.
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
  if (i == 0 || i > 6 || (i > 1 && s[0] == '0')) return false;
  s.remove_prefix(i);
  return true;
}

constexpr uint32_t kPageWords = Coverage::kBlockBits / 64;
constexpr size_t kPageDigits = Coverage::kBlockBits / 4;

bool takePage(std::string_view& s, Coverage::Page& page) {
  if (s.size() < kPageDigits) return false;
  for (uint32_t w = 0; w < kPageWords; ++w) page[w] = 0;
  for (size_t k = 0; k < kPageDigits; ++k) {
    const char c = s[k];
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else return false;
    page[k / 16] |= d << (4 * (k % 16));
  }
  s.remove_prefix(kPageDigits);
  return true;
}

// The blocks of a field after the count, into `builder`; false at the first piece the
// writer would not write.
bool takeBlocks(std::string_view field, CoverageBuilder& builder) {
  uint64_t nextBlock = 0;
  for (bool first = true; !field.empty(); first = false) {
    if (!first) {
      if (field[0] != ',') return false;
      field.remove_prefix(1);
    }
    uint32_t gap = 0;
    if (!takeHex(field, gap) || field.empty()) return false;
    const uint64_t block = nextBlock + gap;
    if (block >= Coverage::kBlocks) return false;
    nextBlock = block + 1;
    Coverage::Page page;
    const char kind = field[0];
    field.remove_prefix(1);
    if (kind == '*') {
      for (auto& w : page) w = ~uint64_t(0);
    } else if (kind == ':') {
      if (!takePage(field, page)) return false;
      // Empty blocks are left out and full ones written as "*".
      bool none = true, all = true;
      for (const uint64_t w : page) none = none && w == 0, all = all && w == ~uint64_t(0);
      if (none || all) return false;
    } else {
      return false;
    }
    builder.addBlock(uint32_t(block), page);
  }
  return true;
}

// The field, without references; `builder` is empty before and after.
bool parseCoverageWith(std::string_view field, Coverage& coverage, CoverageBuilder& builder) {
  uint32_t declared = 0;
  const bool ok = takeHex(field, declared) && !field.empty() && field[0] == ';' &&
                  takeBlocks(field.substr(1), builder);
  coverage = builder.build();
  // The count tells a field cut after any block from a whole one.
  if (!ok || coverage.count() != declared) {
    coverage = {};
    return false;
  }
  return true;
}

constexpr std::string_view kEndTag = "end";
constexpr size_t kHashDigits = 16;

// The final line for the lines before it.
std::string endLine(std::string_view lines) {
  size_t count = 0;
  for (const char c : lines) count += c == '\n';
  const uint64_t hash = fnv1a(lines);
  std::string out(kEndTag);
  out += '\t';
  out += std::to_string(count);
  out += '\t';
  for (int shift = 60; shift >= 0; shift -= 4) out += hexDigit(uint32_t(hash >> shift));
  out += '\n';
  return out;
}

}  // namespace

std::string formatCoverage(const Coverage& coverage) {
  std::string out;
  appendHex(out, uint32_t(coverage.count()));
  out += ';';
  uint32_t next = 0;
  bool first = true;
  for (uint32_t b = 0; b < coverage.blockCount(); ++b) {
    const uint64_t* bits = nullptr;
    const Coverage::Block kind = coverage.block(b, &bits);
    if (kind == Coverage::Block::Empty) continue;
    if (!first) out += ',';
    first = false;
    appendHex(out, b - next);
    next = b + 1;
    if (kind == Coverage::Block::Full) {
      out += '*';
      continue;
    }
    out += ':';
    for (size_t k = 0; k < kPageDigits; ++k) out += hexDigit(uint32_t(bits[k / 16] >> (4 * (k % 16))));
  }
  return out;
}

bool parseCoverage(std::string_view field, Coverage& coverage) {
  CoverageBuilder builder;
  return parseCoverageWith(field, coverage, builder);
}

std::string cacheFolder() { return platform::joinPath(platform::roamingAppData(), "Kestrune"); }

std::string cachePath() { return platform::joinPath(cacheFolder(), "fontcache-v3.tsv"); }

std::vector<CachedFace> parseCacheLines(std::string_view content) {
  std::vector<CachedFace> faces;
  CoverageBuilder builder;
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
    bool coverageOk = false;
    if (!field[9].empty() && field[9][0] == '=') {
      // The nearest earlier line of the same file with that face index; lines of one file
      // are written together.
      const std::string_view index = field[9].substr(1);
      for (size_t k = faces.size(); k-- > 0 && faces[k].face.path == c.face.path;) {
        if (std::to_string(faces[k].face.faceIndex) != index) continue;
        coverageOk = faces[k].wellFormed;
        c.face.coverage = faces[k].face.coverage;
        break;
      }
    } else {
      coverageOk = parseCoverageWith(field[9], c.face.coverage, builder);
    }
    c.wellFormed = (field[8] == "1" || field[8] == "0") && coverageOk;
    faces.push_back(std::move(c));
  }
  return faces;
}

std::string formatCacheLines(const std::vector<CachedFace>& faces) {
  std::string out;
  for (size_t i = 0; i < faces.size(); ++i) {
    const CachedFace& c = faces[i];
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
    // A map shared with an earlier face of the file is written once, for the first; the
    // reference names the nearest line with that face index, as the reader looks it up.
    const CachedFace* same = nullptr;
    std::vector<int32_t> nearer;
    for (size_t k = i; k-- > 0 && faces[k].face.path == c.face.path;) {
      const int32_t index = faces[k].face.faceIndex;
      const bool shadowed = std::find(nearer.begin(), nearer.end(), index) != nearer.end();
      if (!shadowed && faces[k].face.coverage.sharesMapWith(c.face.coverage)) {
        same = &faces[k];
        break;
      }
      nearer.push_back(index);
    }
    if (same) {
      out += '=';
      out += std::to_string(same->face.faceIndex);
    } else {
      out += formatCoverage(c.face.coverage);
    }
    out += '\n';
  }
  return out;
}

std::string sealCacheFile(std::string lines) {
  lines += endLine(lines);
  return lines;
}

std::vector<CachedFace> parseCacheFile(std::string_view content) {
  if (content.size() < 2 || content.back() != '\n') return {};
  const size_t lastStart = content.find_last_of('\n', content.size() - 2);
  const size_t bodyEnd = lastStart == std::string_view::npos ? 0 : lastStart + 1;
  const std::string_view body = content.substr(0, bodyEnd);
  if (content.substr(bodyEnd) != endLine(body)) return {};
  return parseCacheLines(body);
}

std::string formatCacheFile(const std::vector<CachedFace>& faces) {
  return sealCacheFile(formatCacheLines(faces));
}

}  // namespace kes::fonts
