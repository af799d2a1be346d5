// Small synthetic font files for the header reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/text/font_files.h"

namespace kes::test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

inline Bytes utf16be(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) put16(b, c);
  return b;
}
inline Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct NameRecord {
  uint16_t platform, encoding, language, nameId;
  Bytes text;
};

inline Bytes nameTable(const std::vector<NameRecord>& records) {
  Bytes t;
  put16(t, 0);
  put16(t, uint32_t(records.size()));
  put16(t, uint32_t(6 + 12 * records.size()));
  Bytes strings;
  for (const auto& r : records) {
    put16(t, r.platform);
    put16(t, r.encoding);
    put16(t, r.language);
    put16(t, r.nameId);
    put16(t, uint32_t(r.text.size()));
    put16(t, uint32_t(strings.size()));
    strings.insert(strings.end(), r.text.begin(), r.text.end());
  }
  t.insert(t.end(), strings.begin(), strings.end());
  return t;
}

// Windows en-US family and style.
inline Bytes winNames(const std::u16string& family, const std::u16string& style) {
  std::vector<NameRecord> r{{3, 1, 0x409, 1, utf16be(family)}};
  if (!style.empty()) r.push_back({3, 1, 0x409, 2, utf16be(style)});
  return nameTable(r);
}

inline Bytes os2Table(uint16_t weight, uint16_t fsSelection, size_t length = 96) {
  Bytes t(length, 0);
  if (length >= 6) t[4] = uint8_t(weight >> 8), t[5] = uint8_t(weight);
  if (length >= 64) t[62] = uint8_t(fsSelection >> 8), t[63] = uint8_t(fsSelection);
  return t;
}

struct Table {
  std::string tag;
  Bytes data;
};

// A table directory at `base` followed by the tables; offsets are absolute.
inline Bytes sfntAt(uint32_t base, const std::vector<Table>& tables, uint32_t version = 0x00010000) {
  Bytes b;
  put32(b, version);
  put16(b, uint32_t(tables.size()));
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  uint32_t offset = base + 12 + 16 * uint32_t(tables.size());
  Bytes body;
  for (const auto& t : tables) {
    b.insert(b.end(), t.tag.begin(), t.tag.end());
    put32(b, 0);
    put32(b, offset + uint32_t(body.size()));
    put32(b, uint32_t(t.data.size()));
    body.insert(body.end(), t.data.begin(), t.data.end());
    while (body.size() % 4) body.push_back(0);
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes sfnt(const std::vector<Table>& tables, uint32_t version = 0x00010000) {
  return sfntAt(0, tables, version);
}

// A collection of the given faces; each face is {tables} laid out after the header.
inline Bytes collection(const std::vector<std::vector<Table>>& faces, uint32_t declared = 0) {
  Bytes b = ascii("ttcf");
  put32(b, 0x00010000);
  put32(b, declared ? declared : uint32_t(faces.size()));
  const uint32_t headerSize = 12 + 4 * uint32_t(faces.size());
  Bytes body;
  for (const auto& f : faces) {
    put32(b, headerSize + uint32_t(body.size()));
    const Bytes one = sfntAt(headerSize + uint32_t(body.size()), f);
    body.insert(body.end(), one.begin(), one.end());
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace kes::test
