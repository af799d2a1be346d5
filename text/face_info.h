// Reading what a font file contains from its header bytes alone: the faces of a single
// font or a collection, with family, style, weight and italic from the `name` and `OS/2`
// tables, the characters its `cmap` maps and whether it has outlines at all. Font files
// are outside input; every read is ranged and bounds-checked, and outlines are never
// touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kes::fonts {

// Inclusive range of code points.
struct CodeRange {
  uint32_t first = 0, last = 0;
  bool operator==(const CodeRange& o) const { return first == o.first && last == o.last; }
};

// The code points a face maps to a glyph other than 0, as a bitmap over Unicode in blocks
// of 256 code points: the index holds one entry per block up to the last one mapped (empty,
// full, or a page of 256 bits), so a face costs at most 8.5 KiB of index and 136 KiB of
// pages whatever its cmap says. Copies share one immutable map, so the faces of a
// collection that point at one cmap hold it once.
class Coverage {
 public:
  static constexpr uint32_t kBlockBits = 256;
  static constexpr uint32_t kBlocks = 0x110000 / kBlockBits;
  using Page = uint64_t[kBlockBits / 64];  // bit b of word w: code point 64 w + b of the block
  enum class Block : uint8_t { Empty, Full, Partial };

  // A few loads and no search: fallback asks this per cluster and face.
  bool has(uint32_t codePoint) const {
    static_assert(kBlockBits == 256, "the shifts below");
    if (!map_ || codePoint >> 8 >= map_->index.size()) return false;
    const uint16_t slot = map_->index[codePoint >> 8];
    if (slot < kFirstPage) return slot == kFull;
    return (map_->pages[slot - kFirstPage].bits[(codePoint >> 6) & 3] >> (codePoint & 63)) & 1;
  }
  bool empty() const { return !map_; }
  size_t count() const { return map_ ? map_->count : 0; }
  // Sorted ranges that neither overlap nor touch.
  std::vector<CodeRange> ranges() const;
  // Memory held by the map, which copies share.
  size_t bytes() const;
  bool sharesMapWith(const Coverage& other) const { return map_ && map_ == other.map_; }
  bool operator==(const Coverage& o) const;
  bool operator!=(const Coverage& o) const { return !(*this == o); }

  // Blocks up to the last one that maps anything; `bits` is set for a partial block.
  uint32_t blockCount() const { return map_ ? uint32_t(map_->index.size()) : 0; }
  Block block(uint32_t index, const uint64_t** bits) const;

  // The code points of the ranges in any order, overlapping or not, clipped to U+10FFFF.
  static Coverage fromRanges(std::vector<CodeRange> ranges);

 private:
  friend class CoverageBuilder;
  static constexpr uint16_t kEmpty = 0, kFull = 1, kFirstPage = 2;
  struct PageBits {
    uint64_t bits[kBlockBits / 64];
  };
  struct Map {
    std::vector<uint16_t> index;  // kEmpty, kFull or kFirstPage + position in pages
    std::vector<PageBits> pages;
    size_t count = 0;
  };
  std::shared_ptr<const Map> map_;
};

// Collects code points into a flat bitmap of all of Unicode (136 KiB, allocated on first
// use), then packs them; build() leaves it empty for the next face.
class CoverageBuilder {
 public:
  void add(uint32_t codePoint);
  // Inclusive; clipped to U+10FFFF.
  void addRange(uint32_t first, uint32_t last);
  // Sorts them first, so that overlapping ranges fill each word once: a cmap of a million
  // groups that each span Unicode costs a sort, not a million passes over it.
  void addRanges(std::vector<CodeRange>& ranges);
  // Ors 256 bits into block `index` (below Coverage::kBlocks).
  void addBlock(uint32_t index, const Coverage::Page& bits);
  Coverage build();

 private:
  void touch(uint32_t firstWord, uint32_t lastWord);
  std::vector<uint64_t> words_;
  uint32_t lowWord_ = UINT32_MAX, highWord_ = 0;  // the words written since the last build
};

// One face of a font file.
struct Face {
  std::string path;        // full path of the font file
  int32_t faceIndex = 0;   // index inside a collection; 0 for a single font
  std::string family;      // name ID 1, trimmed, never empty
  std::string style;       // name ID 2, trimmed; "Regular" when the font has none
  int32_t weight = 400;    // usWeightClass, or 400/700 when it is unusable
  bool italic = false;
  // A `glyf` table with its `loca`, or a `CFF `/`CFF2` table; bitmap-only faces (colour
  // emoji in CBDT or sbix) draw nothing here. A face the reader never saw (made by hand)
  // counts as drawable, and loading it still decides.
  bool outlines = true;
  // Empty when the face maps nothing or was not read by the reader.
  Coverage coverage;
};

// Where header bytes come from: a file on disk or, for tests and fuzzing, memory.
class RangeReader {
 public:
  virtual ~RangeReader() = default;
  // True when exactly `count` bytes at `offset` were read into `out`.
  virtual bool read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) = 0;
};

class FileRangeReader final : public RangeReader {
 public:
  explicit FileRangeReader(std::string path) : path_(std::move(path)) {}
  bool read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) override;

 private:
  std::string path_;
};

class MemoryRangeReader final : public RangeReader {
 public:
  MemoryRangeReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Appends the accepted faces of the font file at `path` (0 for a file that is not a font,
// a collection of more than 64 faces, or faces without a family name).
void listFaces(const std::string& path, std::vector<Face>& faces);
// Same, reading through `reader`; every face gets `path`.
void listFaces(RangeReader& reader, const std::string& path, std::vector<Face>& faces);

// Fills family, style, weight, italic, outlines and coverage of `face` from the table
// directory at `offset`; false when the face has no usable `name` table or no family name.
// A missing or damaged `cmap` leaves the coverage empty.
bool readFaceInfo(const std::string& path, uint64_t offset, Face& face);
bool readFaceInfo(RangeReader& reader, uint64_t offset, Face& face);

// The coverage of a `cmap` table given whole: its Unicode subtable (formats 0, 4, 6, 12
// and 13), preferring full-range Windows, then Unicode-platform, then BMP Windows ones.
Coverage readCoverage(const std::vector<uint8_t>& cmap);

// Big-endian UTF-16 name string to UTF-8; units below 0x20 are dropped, a trailing odd
// byte is ignored.
std::string utf16beToUtf8(const uint8_t* bytes, size_t length);

}  // namespace kes::fonts
