/*
 * Reads what a font file offers through a RangeReader, using small bounded reads and no outline
 * data. listFaces reads the file head and, for a collection, its face offsets, then calls readFace
 * for each face. readFace reads the table directory, the `name` table (readNames ranks the
 * records, best picks one), the weight and italic fields of `OS/2`, and the `cmap`. readCoverage
 * picks one cmap subtable, subtableCoverage feeds its code points into a CoverageBuilder, and
 * build packs them into a Coverage. Faces listed in one call share a CmapSeen list, so a cmap at
 * the same offset and length is decoded once and its map shared.
 */
#include "text/face_info.h"

#include <algorithm>

#include "runtime/ascii.h"
#include "runtime/platform.h"
#include "runtime/utf8.h"

namespace kes::fonts {
namespace {

// Caps on counts and sizes taken from the file, so a damaged header cannot ask for an unbounded
// read; kOs2Bytes reaches just past the fsSelection field at offset 62.
constexpr uint32_t kMaxCollectionFaces = 64;
constexpr uint32_t kMaxTables = 200;
constexpr uint32_t kMaxNameTable = 1024 * 1024;
constexpr uint32_t kOs2Bytes = 64;
constexpr uint32_t kMaxCmapTable = 16 * 1024 * 1024;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Big-endian readers; callers check beforehand that the 2 or 4 bytes lie inside their buffer.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
bool tagIs(const uint8_t* p, const char* tag) { return std::equal(p, p + 4, tag); }

// Lower rank wins: Windows en-US, then Macintosh Roman, then Unicode and other Windows
// languages.
constexpr int kRanks = 3;

// Indexed as [nameId - 1][rank]; the first record that fills a slot keeps it.
struct NamePick {
  std::string byRank[2][kRanks];  // [family, style][rank]
};

// Needs at least the 6-byte header (readFace rejects a shorter table); records are 12 bytes each
// after it. For example, a font with a French Windows name and a Macintosh Roman name gets the
// Roman one (rank 1) over the French one (rank 2).
void readNames(const std::vector<uint8_t>& table, NamePick& pick) {
  const uint64_t size = table.size();
  const uint8_t* t = table.data();
  const uint32_t count = be16(t + 2);
  const uint32_t stringOffset = be16(t + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t rec = 6 + uint64_t(i) * 12;
    // A record past the end stops the loop, since every later record lies further out; a string
    // outside the table only skips its own record.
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
      // Only Roman-encoded English Macintosh names, keeping just their printable ASCII bytes.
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

// Trims the first non-empty name by rank; an empty string when no rank has one.
std::string best(const std::string (&byRank)[kRanks]) {
  for (const auto& s : byRank)
    if (!s.empty()) return trim(s);
  return {};
}

// The code points of one subtable at `at` (format 0, 4, 6, 12 or 13); nothing for any
// other format or a subtable that does not lie inside the table.
void subtableCoverage(const uint8_t* t, uint64_t size, uint64_t at, CoverageBuilder& out) {
  // The 4 bytes hold the format and, for most formats, the length; `room` counts the bytes from
  // the subtable to the end of the table.
  if (at + 4 > size) return;
  const uint8_t* s = t + at;
  const uint64_t room = size - at;
  auto add = [&](uint32_t c) { out.add(c); };
  switch (be16(s)) {
    case 0: {
      // Format 0 has 256 one-byte glyph ids starting at offset 6.
      if (room < 6 + 256) return;
      for (uint32_t c = 0; c < 256; ++c)
        if (s[6 + c] != 0) add(c);
      return;
    }
    case 4: {
      if (room < 14) return;
      // Large subtables overflow their 16-bit length field, so the table bounds them.
      const uint64_t length = room;
      // segX2 is twice the segment count; it is forced even so each array stays made of whole
      // 16-bit entries.
      const uint32_t segX2 = be16(s + 6) & ~1u;
      // endCode starts at 14; a 2-byte pad follows it, then startCode, idDelta and idRangeOffset,
      // each segX2 bytes, and all four must fit in the table.
      const uint64_t ends = 14, starts = 16 + uint64_t(segX2), deltas = starts + segX2,
                     rangeOffsets = deltas + segX2;
      if (rangeOffsets + segX2 > length) return;
      // Segments come in ascending order; one that reaches back is cut, so no code point
      // is visited twice.
      uint32_t next = 0;
      for (uint32_t i = 0; i < segX2; i += 2) {
        const uint32_t end = be16(s + ends + i), segmentStart = be16(s + starts + i);
        // For example, a segment 0x20-0x7E followed by 0x50-0x60 gives start 0x7F for the second,
        // which is above its end, so it is skipped.
        const uint32_t start = std::max(segmentStart, next);
        const uint16_t delta = be16(s + deltas + i), rangeOffset = be16(s + rangeOffsets + i);
        if (start > end) continue;
        next = end + 1;
        for (uint32_t c = start; c <= end; ++c) {
          uint32_t glyph;
          if (rangeOffset == 0) {
            // The arithmetic is modulo 65536: c 0x41 with delta 0xFFE3 gives glyph 0x24.
            glyph = (c + delta) & 0xFFFF;
          } else {
            // idRangeOffset counts bytes from its own entry, which sits at rangeOffsets + i, to
            // the glyph id for segmentStart; each following code point is 2 bytes further on.
            const uint64_t g = rangeOffsets + i + rangeOffset + 2ull * (c - segmentStart);
            // An index that leaves the table ends the segment; the code points before it are
            // already added.
            if (g + 2 > length) break;
            glyph = be16(s + g);
            if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
          }
          if (glyph != 0) add(c);
        }
      }
      return;
    }
    case 6: {
      if (room < 10) return;
      const uint32_t first = be16(s + 6), count = be16(s + 8);
      if (10 + 2ull * count > room) return;
      // Format 6 covers `count` consecutive code points from `first`, capped at U+FFFF.
      for (uint32_t k = 0; k < count && first + k <= 0xFFFF; ++k)
        if (be16(s + 10 + 2 * k) != 0) add(first + k);
      return;
    }
    case 12:
    case 13: {
      if (room < 16) return;
      const bool manyToOne = be16(s) == 13;
      // The declared length is clamped to the table, and the group count to the 12-byte groups
      // that fit after the 16-byte header.
      const uint64_t length = std::min<uint64_t>(be32(s + 4), room);
      const uint64_t groups = std::min<uint64_t>(be32(s + 12), length < 16 ? 0 : (length - 16) / 12);
      std::vector<CodeRange> ranges;
      ranges.reserve(size_t(groups));
      for (uint64_t k = 0; k < groups; ++k) {
        const uint8_t* g = s + 16 + 12 * k;
        uint32_t start = be32(g);
        const uint32_t end = std::min(be32(g + 4), kMaxCodePoint);
        const uint32_t glyph = be32(g + 8);
        // In format 13 a whole group shares one glyph, so glyph 0 means nothing in it maps; in
        // format 12 glyph ids count up from the start, so only the first code point gets 0. A
        // start of UINT32_MAX is dropped before ++start could wrap.
        if (glyph == 0 && (manyToOne || start == UINT32_MAX)) continue;
        if (glyph == 0) ++start;  // only the first code point of the group maps to glyph 0
        if (start > end) continue;
        ranges.push_back({start, end});
      }
      // Groups may overlap or come out of order; addRanges sorts and merges them.
      out.addRanges(ranges);
      return;
    }
    default:
      return;
  }
}

}  // namespace

// Walks the blocks in order and extends the last range when the next code point follows it. For
// example, block 0 full and bits 0-3 of block 1 give the single range 0-0x103.
std::vector<CodeRange> Coverage::ranges() const {
  std::vector<CodeRange> out;
  auto add = [&](uint32_t c, uint32_t last) {
    if (!out.empty() && out.back().last + 1 == c)
      out.back().last = last;
    else
      out.push_back({c, last});
  };
  for (uint32_t b = 0; b < blockCount(); ++b) {
    const uint64_t* bits = nullptr;
    const Block kind = block(b, &bits);
    if (kind == Block::Full) add(b * kBlockBits, b * kBlockBits + kBlockBits - 1);
    if (kind != Block::Partial) continue;
    for (uint32_t i = 0; i < kBlockBits; ++i)
      if ((bits[i / 64] >> (i % 64)) & 1) add(b * kBlockBits + i, b * kBlockBits + i);
  }
  return out;
}

size_t Coverage::bytes() const {
  // Counts vector capacity, not size, and leaves out the Coverage object itself.
  if (!map_) return 0;
  return sizeof(Map) + map_->index.capacity() * sizeof(uint16_t) +
         map_->pages.capacity() * sizeof(PageBits);
}

bool Coverage::operator==(const Coverage& o) const {
  // Same map or both null.
  if (map_ == o.map_) return true;
  if (!map_ || !o.map_) return false;
  // Built the same way, equal sets have equal maps.
  if (map_->index != o.map_->index) return false;
  for (size_t p = 0; p < map_->pages.size(); ++p)
    if (!std::equal(map_->pages[p].bits, map_->pages[p].bits + 4, o.map_->pages[p].bits))
      return false;
  return true;
}

Coverage::Block Coverage::block(uint32_t index, const uint64_t** bits) const {
  // Indexes past the map are Empty; `bits` is written only for a partial block and may be null.
  if (index >= blockCount()) return Block::Empty;
  const uint16_t slot = map_->index[index];
  if (slot == kEmpty) return Block::Empty;
  if (slot == kFull) return Block::Full;
  if (bits) *bits = map_->pages[slot - kFirstPage].bits;
  return Block::Partial;
}

Coverage Coverage::fromRanges(std::vector<CodeRange> ranges) {
  CoverageBuilder builder;
  builder.addRanges(ranges);
  return builder.build();
}

void CoverageBuilder::touch(uint32_t firstWord, uint32_t lastWord) {
  // The flat bitmap of all Unicode is allocated on first use: kBlocks × 4 words = 17408 words, or
  // 136 KiB.
  if (words_.empty()) words_.assign(Coverage::kBlocks * (Coverage::kBlockBits / 64), 0);
  // Records the span of words written, so build scans and clears only that span.
  lowWord_ = std::min(lowWord_, firstWord);
  highWord_ = std::max(highWord_, lastWord);
}

void CoverageBuilder::add(uint32_t codePoint) {
  if (codePoint > kMaxCodePoint) return;
  touch(codePoint / 64, codePoint / 64);
  words_[codePoint / 64] |= uint64_t(1) << (codePoint % 64);
}

void CoverageBuilder::addRange(uint32_t first, uint32_t last) {
  if (first > kMaxCodePoint || first > last) return;
  last = std::min(last, kMaxCodePoint);
  const uint32_t w0 = first / 64, w1 = last / 64;
  touch(w0, w1);
  // Bits from `from` to `to` of one word, both inclusive.
  auto span = [](uint32_t from, uint32_t to) {
    // Setting bits through 63 needs its own case, since shifting a 64-bit 1 by 64 is undefined.
    // For example, from 3 to 5 gives 0b111000.
    const uint64_t upTo = to == 63 ? ~uint64_t(0) : (uint64_t(1) << (to + 1)) - 1;
    return upTo & ~((uint64_t(1) << from) - 1);
  };
  if (w0 == w1) {
    words_[w0] |= span(first % 64, last % 64);
    return;
  }
  words_[w0] |= span(first % 64, 63);
  for (uint32_t w = w0 + 1; w < w1; ++w) words_[w] = ~uint64_t(0);
  words_[w1] |= span(0, last % 64);
}

// Sorts the caller's vector in place.
void CoverageBuilder::addRanges(std::vector<CodeRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const CodeRange& a, const CodeRange& b) { return a.first < b.first; });
  // Held in 64 bits so that last + 1 cannot wrap. For example, [10,20] then [15,30] writes 10-20,
  // then only 21-30.
  uint64_t next = 0;  // past everything written so far
  for (const CodeRange& r : ranges) {
    const uint64_t first = std::max<uint64_t>(r.first, next);
    if (first > r.last) continue;
    addRange(uint32_t(first), r.last);
    next = uint64_t(r.last) + 1;
  }
}

void CoverageBuilder::addBlock(uint32_t index, const Coverage::Page& bits) {
  if (index >= Coverage::kBlocks) return;
  constexpr uint32_t kWords = Coverage::kBlockBits / 64;
  touch(index * kWords, index * kWords + kWords - 1);
  for (uint32_t w = 0; w < kWords; ++w) words_[index * kWords + w] |= bits[w];
}

Coverage CoverageBuilder::build() {
  Coverage out;
  // Nothing written since the last build gives an empty Coverage with no map.
  if (lowWord_ > highWord_) return out;
  constexpr uint32_t kWords = Coverage::kBlockBits / 64;
  const uint32_t firstBlock = lowWord_ / kWords, endBlock = highWord_ / kWords + 1;
  auto map = std::make_shared<Coverage::Map>();
  for (uint32_t b = firstBlock; b < endBlock; ++b) {
    const uint64_t* w = words_.data() + size_t(b) * kWords;
    size_t set = 0;
    for (uint32_t k = 0; k < kWords; ++k) set += size_t(__builtin_popcountll(w[k]));
    if (set == 0) continue;
    map->count += set;
    // Grows the index to this block and fills skipped blocks with kEmpty, so the index ends at the
    // last non-empty block.
    map->index.resize(b + 1, Coverage::kEmpty);
    if (set == Coverage::kBlockBits) {
      map->index[b] = Coverage::kFull;
    } else {
      map->index[b] = uint16_t(Coverage::kFirstPage + map->pages.size());
      map->pages.push_back({{w[0], w[1], w[2], w[3]}});
    }
  }
  // Clears only the written span and resets the bounds, so the same builder starts clean for the
  // next face.
  std::fill(words_.begin() + lowWord_, words_.begin() + highWord_ + 1, 0);
  lowWord_ = UINT32_MAX;
  highWord_ = 0;
  // Words can be touched without any bit set (addBlock with a zero page, for example); that also
  // yields an empty Coverage.
  if (map->count == 0) return out;
  map->index.shrink_to_fit();
  map->pages.shrink_to_fit();
  out.map_ = std::move(map);
  return out;
}

// The header holds version and record count; each 8-byte record holds platform, encoding and a
// 32-bit subtable offset. Among equal ranks the first record wins: a cmap with 3/1 and 3/10
// subtables uses 3/10.
Coverage readCoverage(const std::vector<uint8_t>& cmap) {
  const uint64_t size = cmap.size();
  if (size < 4) return {};
  const uint8_t* t = cmap.data();
  const uint32_t count = be16(t + 2);
  // Lower rank wins: Windows full range, Unicode full range, Unicode BMP, Windows BMP.
  int bestRank = 99;
  uint64_t bestAt = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t rec = 4 + uint64_t(i) * 8;
    if (rec + 8 > size) break;
    const uint16_t platform = be16(t + rec), encoding = be16(t + rec + 2);
    int rank = 99;
    if (platform == 3 && encoding == 10) rank = 0;
    else if (platform == 0 && (encoding == 4 || encoding == 6)) rank = 1;
    else if (platform == 0 && encoding <= 3) rank = 2;
    else if (platform == 3 && encoding == 1) rank = 3;
    const uint64_t at = be32(t + rec + 4);
    // A subtable of a format this reader skips (format 14 under 0/5) never ranks.
    if (rank < bestRank && at + 2 <= size) {
      const uint16_t format = be16(t + at);
      if (format == 0 || format == 4 || format == 6 || format == 12 || format == 13) {
        bestRank = rank;
        bestAt = at;
      }
    }
  }
  // Also reached when no record had a ranked platform and encoding, or when none of them pointed
  // at a readable format.
  if (bestRank == 99) return {};
  CoverageBuilder builder;
  // The chosen subtable is bounds-checked again against the whole table.
  subtableCoverage(t, size, bestAt, builder);
  return builder.build();
}

bool FileRangeReader::read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
  return platform::readFileRange(path_, offset, count, out);
}

bool MemoryRangeReader::read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  // Compares `count` with the bytes left rather than adding offset + count, so large values cannot
  // overflow; `out` is empty on failure.
  if (offset > size_ || count > size_ - offset) return false;
  out.assign(data_ + offset, data_ + offset + count);
  return true;
}

std::string utf16beToUtf8(const uint8_t* bytes, size_t length) {
  std::string out;
  const size_t units = length / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = be16(bytes + 2 * i);
    // Combines a high surrogate with a following low one: D83D DE00 gives U+1F600.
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

namespace {

// Coverage already read from one file, by the cmap's offset and length: the faces of a
// collection often share one cmap, which is then read and held once.
struct CmapSeen {
  // Offset and length as given in the table directory, measured from the start of the file, so
  // faces of one collection that share a cmap match here.
  uint32_t offset, length;
  Coverage coverage;
};

// Reads the 12-byte offset table (table count at 4), then 16-byte directory records (tag,
// checksum, offset at 8, length at 12). Only `name` is required; without a family name the face is
// rejected and `face` is left unchanged.
bool readFace(RangeReader& reader, uint64_t offset, Face& face, std::vector<CmapSeen>* seen) {
  std::vector<uint8_t> buf;
  if (!reader.read(offset, 12, buf)) return false;
  const uint32_t numTables = be16(buf.data() + 4);
  if (numTables < 1 || numTables > kMaxTables) return false;
  if (!reader.read(offset + 12, numTables * 16, buf)) return false;

  uint32_t nameOffset = 0, nameLength = 0, os2Offset = 0, os2Length = 0;
  uint32_t cmapOffset = 0, cmapLength = 0;
  bool glyf = false, loca = false, cff = false;
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint8_t* rec = buf.data() + i * 16;
    // glyf, loca and CFF count only with non-zero offset and length; for name, OS/2 and cmap a
    // repeated tag takes the last record's values.
    const bool present = be32(rec + 8) != 0 && be32(rec + 12) != 0;
    if (tagIs(rec, "name")) {
      nameOffset = be32(rec + 8);
      nameLength = be32(rec + 12);
    } else if (tagIs(rec, "OS/2")) {
      os2Offset = be32(rec + 8);
      os2Length = be32(rec + 12);
    } else if (tagIs(rec, "cmap")) {
      cmapOffset = be32(rec + 8);
      cmapLength = be32(rec + 12);
    } else if (tagIs(rec, "glyf")) {
      glyf = present;
    } else if (tagIs(rec, "loca")) {
      loca = present;
    } else if (tagIs(rec, "CFF ") || tagIs(rec, "CFF2")) {
      cff = cff || present;
    }
  }
  // At least 6 bytes, so readNames can read the count and string offset.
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
  // usWeightClass is at offset 4; bit 0 of fsSelection at offset 62 marks italic.
  if (os2Offset != 0 && os2Length >= kOs2Bytes && reader.read(os2Offset, kOs2Bytes, buf)) {
    weight = be16(buf.data() + 4);
    italic = (be16(buf.data() + 62) & 1) != 0;
  }
  const std::string lower = asciiLower(style);
  if (lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos)
    italic = true;
  // For example, usWeightClass 0 with style "Bold Italic" gives 700.
  if (weight < 100 || weight > 1000) weight = lower.find("bold") != std::string::npos ? 700 : 400;

  Coverage coverage;
  const CmapSeen* same = nullptr;
  for (size_t i = 0; seen && i < seen->size() && !same; ++i)
    if ((*seen)[i].offset == cmapOffset && (*seen)[i].length == cmapLength) same = &(*seen)[i];
  if (same) {
    // Copying a Coverage shares its map, so the faces hold one copy.
    coverage = same->coverage;
  } else if (cmapOffset != 0 && cmapLength >= 4 && cmapLength <= kMaxCmapTable &&
             reader.read(cmapOffset, cmapLength, buf)) {
    coverage = readCoverage(buf);
    // An empty coverage is remembered too; a failed read is not, so a later face with the same
    // cmap reads it again.
    if (seen) seen->push_back({cmapOffset, cmapLength, coverage});
  }

  face.family = std::move(family);
  face.style = std::move(style);
  face.weight = weight;
  face.italic = italic;
  face.outlines = (glyf && loca) || cff;
  face.coverage = std::move(coverage);
  return true;
}

}  // namespace

bool readFaceInfo(RangeReader& reader, uint64_t offset, Face& face) {
  return readFace(reader, offset, face, nullptr);
}

bool readFaceInfo(const std::string& path, uint64_t offset, Face& face) {
  FileRangeReader reader(path);
  return readFaceInfo(reader, offset, face);
}

// The 12-byte head is either a collection header (tag, version, face count at 8, then offsets from
// byte 12) or the start of a single font. Anything else appends nothing. Rejected faces are
// skipped, but the accepted ones keep their collection index.
void listFaces(RangeReader& reader, const std::string& path, std::vector<Face>& faces) {
  std::vector<uint8_t> head;
  if (!reader.read(0, 12, head)) return;

  std::vector<CmapSeen> seen;
  auto addFace = [&](int32_t index, uint64_t offset) {
    Face face;
    face.path = path;
    face.faceIndex = index;
    if (readFace(reader, offset, face, &seen)) faces.push_back(std::move(face));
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
