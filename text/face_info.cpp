#include "text/face_info.h"

#include <algorithm>

#include "runtime/ascii.h"
#include "runtime/platform.h"
#include "runtime/utf8.h"

namespace kes::fonts {
namespace {

constexpr uint32_t kMaxCollectionFaces = 64;
constexpr uint32_t kMaxTables = 200;
constexpr uint32_t kMaxNameTable = 1024 * 1024;
constexpr uint32_t kOs2Bytes = 64;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
bool tagIs(const uint8_t* p, const char* tag) { return std::equal(p, p + 4, tag); }

// Lower rank wins: Windows en-US, then Macintosh Roman, then Unicode and other Windows
// languages.
constexpr int kRanks = 3;

struct NamePick {
  std::string byRank[2][kRanks];  // [family, style][rank]
};

void readNames(const std::vector<uint8_t>& table, NamePick& pick) {
  const uint64_t size = table.size();
  const uint8_t* t = table.data();
  const uint32_t count = be16(t + 2);
  const uint32_t stringOffset = be16(t + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t rec = 6 + uint64_t(i) * 12;
    if (rec + 12 > size) break;
    const uint8_t* r = t + rec;
    const uint16_t platform = be16(r), encoding = be16(r + 2), language = be16(r + 4);
    const uint16_t nameId = be16(r + 6), length = be16(r + 8), offset = be16(r + 10);
    if (nameId != 1 && nameId != 2) continue;
    const uint64_t start = uint64_t(stringOffset) + offset;
    if (start + length > size) continue;
    const uint8_t* s = t + start;

    int rank;
    std::string text;
    if (platform == 3) {
      if (encoding != 0 && encoding != 1 && encoding != 10) continue;
      rank = language == 0x0409 ? 0 : 2;
      text = utf16beToUtf8(s, length);
    } else if (platform == 1) {
      if (encoding != 0 || language != 0) continue;
      rank = 1;
      for (uint16_t k = 0; k < length; ++k)
        if (s[k] >= 0x20 && s[k] <= 0x7E) text += static_cast<char>(s[k]);
    } else if (platform == 0) {
      rank = 2;
      text = utf16beToUtf8(s, length);
    } else {
      continue;
    }
    std::string& slot = pick.byRank[nameId - 1][rank];
    if (slot.empty()) slot = std::move(text);
  }
}

std::string best(const std::string (&byRank)[kRanks]) {
  for (const auto& s : byRank)
    if (!s.empty()) return trim(s);
  return {};
}

}  // namespace

bool FileRangeReader::read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
  return platform::readFileRange(path_, offset, count, out);
}

bool MemoryRangeReader::read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  if (offset > size_ || count > size_ - offset) return false;
  out.assign(data_ + offset, data_ + offset + count);
  return true;
}

std::string utf16beToUtf8(const uint8_t* bytes, size_t length) {
  std::string out;
  const size_t units = length / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = be16(bytes + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t low = be16(bytes + 2 * i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (u < 0x20) continue;
    appendUtf8(out, u);
  }
  return out;
}

bool readFaceInfo(RangeReader& reader, uint64_t offset, Face& face) {
  std::vector<uint8_t> buf;
  if (!reader.read(offset, 12, buf)) return false;
  const uint32_t numTables = be16(buf.data() + 4);
  if (numTables < 1 || numTables > kMaxTables) return false;
  if (!reader.read(offset + 12, numTables * 16, buf)) return false;

  uint32_t nameOffset = 0, nameLength = 0, os2Offset = 0, os2Length = 0;
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint8_t* rec = buf.data() + i * 16;
    if (tagIs(rec, "name")) {
      nameOffset = be32(rec + 8);
      nameLength = be32(rec + 12);
    } else if (tagIs(rec, "OS/2")) {
      os2Offset = be32(rec + 8);
      os2Length = be32(rec + 12);
    }
  }
  if (nameOffset == 0 || nameLength < 6 || nameLength > kMaxNameTable) return false;
  if (!reader.read(nameOffset, nameLength, buf)) return false;

  NamePick pick;
  readNames(buf, pick);
  std::string family = best(pick.byRank[0]);
  if (family.empty()) return false;
  std::string style = best(pick.byRank[1]);
  if (style.empty()) style = "Regular";

  int32_t weight = 400;
  bool italic = false;
  if (os2Offset != 0 && os2Length >= kOs2Bytes && reader.read(os2Offset, kOs2Bytes, buf)) {
    weight = be16(buf.data() + 4);
    italic = (be16(buf.data() + 62) & 1) != 0;
  }
  const std::string lower = asciiLower(style);
  if (lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos)
    italic = true;
  if (weight < 100 || weight > 1000) weight = lower.find("bold") != std::string::npos ? 700 : 400;

  face.family = std::move(family);
  face.style = std::move(style);
  face.weight = weight;
  face.italic = italic;
  return true;
}

bool readFaceInfo(const std::string& path, uint64_t offset, Face& face) {
  FileRangeReader reader(path);
  return readFaceInfo(reader, offset, face);
}

void listFaces(RangeReader& reader, const std::string& path, std::vector<Face>& faces) {
  std::vector<uint8_t> head;
  if (!reader.read(0, 12, head)) return;

  auto addFace = [&](int32_t index, uint64_t offset) {
    Face face;
    face.path = path;
    face.faceIndex = index;
    if (readFaceInfo(reader, offset, face)) faces.push_back(std::move(face));
  };

  if (tagIs(head.data(), "ttcf")) {
    const uint32_t numFonts = be32(head.data() + 8);
    if (numFonts < 1 || numFonts > kMaxCollectionFaces) return;
    std::vector<uint8_t> offsets;
    if (!reader.read(12, numFonts * 4, offsets)) return;
    for (uint32_t i = 0; i < numFonts; ++i)
      addFace(static_cast<int32_t>(i), be32(offsets.data() + 4 * i));
  } else if (be32(head.data()) == 0x00010000 || tagIs(head.data(), "OTTO") ||
             tagIs(head.data(), "true")) {
    addFace(0, 0);
  }
}

void listFaces(const std::string& path, std::vector<Face>& faces) {
  FileRangeReader reader(path);
  listFaces(reader, path, faces);
}

}  // namespace kes::fonts
