// Reading what a font file contains from its header bytes alone: the faces of a single
// font or a collection, with family, style, weight and italic from the `name` and `OS/2`
// tables. Font files are outside input; every read is ranged and bounds-checked, and
// outlines are never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kes::fonts {

// One face of a font file.
struct Face {
  std::string path;        // full path of the font file
  int32_t faceIndex = 0;   // index inside a collection; 0 for a single font
  std::string family;      // name ID 1, trimmed, never empty
  std::string style;       // name ID 2, trimmed; "Regular" when the font has none
  int32_t weight = 400;    // usWeightClass, or 400/700 when it is unusable
  bool italic = false;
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

// Fills family, style, weight and italic of `face` from the table directory at `offset`;
// false when the face has no usable `name` table or no family name.
bool readFaceInfo(const std::string& path, uint64_t offset, Face& face);
bool readFaceInfo(RangeReader& reader, uint64_t offset, Face& face);

// Big-endian UTF-16 name string to UTF-8; units below 0x20 are dropped, a trailing odd
// byte is ignored.
std::string utf16beToUtf8(const uint8_t* bytes, size_t length);

}  // namespace kes::fonts
