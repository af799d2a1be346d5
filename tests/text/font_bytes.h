// Small synthetic font files: headers for the catalogue, outlines for the glyph fields.
#pragma once

#include <algorithm>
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

// A point of a TrueType contour in font units, y up: on the outline, or the control
// point of a quadratic between its neighbours.
struct ContourPoint {
  int x, y;
  bool on = true;
};
using Contour = std::vector<ContourPoint>;

// A TrueType font whose glyph i + 1 is outlines[i] (glyph 0 is empty), each a list of
// closed contours. 1000 units per em; code point 'A' + i maps to glyph i + 1.
inline Bytes curvedOutlineFont(const std::vector<std::vector<Contour>>& outlines) {
  const uint32_t numGlyphs = uint32_t(outlines.size()) + 1;
  Bytes glyf, loca;
  put32(loca, 0);
  put32(loca, 0);  // glyph 0: no outline
  for (const auto& contours : outlines) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (const auto& c : contours)
      for (const auto& p : c) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    put16(glyf, uint32_t(contours.size()));
    for (int v : {x0, y0, x1, y1}) put16(glyf, uint32_t(v) & 0xFFFF);
    uint32_t end = 0;
    for (const auto& c : contours) put16(glyf, (end += uint32_t(c.size())) - 1);
    put16(glyf, 0);  // no instructions
    for (const auto& c : contours)
      for (const auto& p : c) glyf.push_back(p.on ? 0x01 : 0x00);  // 16-bit deltas
    int px = 0;
    for (const auto& c : contours)
      for (const auto& p : c) put16(glyf, uint32_t(p.x - px) & 0xFFFF), px = p.x;
    int py = 0;
    for (const auto& c : contours)
      for (const auto& p : c) put16(glyf, uint32_t(p.y - py) & 0xFFFF), py = p.y;
    while (glyf.size() % 4) glyf.push_back(0);
    put32(loca, uint32_t(glyf.size()));
  }
  Bytes head(54, 0);
  head[12] = 0x5F, head[13] = 0x0F, head[14] = 0x3C, head[15] = 0xF5;  // magic
  head[18] = 1000 >> 8, head[19] = 1000 & 0xFF;                        // units per em
  head[51] = 1;                                                        // long loca
  Bytes hhea(36, 0);
  hhea[1] = 1;                                   // version 1.0, which shapers insist on
  hhea[4] = 800 >> 8, hhea[5] = 800 & 0xFF;      // ascent
  hhea[6] = 0xFF, hhea[7] = 0x38;                // descent -200
  hhea[35] = uint8_t(numGlyphs);                 // long metrics
  Bytes hmtx;
  for (uint32_t g = 0; g < numGlyphs; ++g) put16(hmtx, 1000), put16(hmtx, 0);
  Bytes maxp;
  put32(maxp, 0x00005000);  // version 0.5: the glyph count alone
  put16(maxp, numGlyphs);
  Bytes cmap;
  put16(cmap, 0);
  put16(cmap, 1);
  put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);  // Windows Unicode BMP
  put16(cmap, 6);                                   // trimmed table
  put16(cmap, 10 + 2 * (numGlyphs - 1));
  put16(cmap, 0);
  put16(cmap, 'A');
  put16(cmap, numGlyphs - 1);
  for (uint32_t g = 1; g < numGlyphs; ++g) put16(cmap, g);
  return sfnt({{"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
               {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}});
}

// The same with polygons: every contour a closed polygon of on-curve points.
using Polygon = std::vector<std::pair<int, int>>;
inline Bytes outlineFont(const std::vector<std::vector<Polygon>>& outlines) {
  std::vector<std::vector<Contour>> curved;
  for (const auto& contours : outlines) {
    std::vector<Contour> glyph;
    for (const auto& c : contours) {
      Contour points;
      for (auto [x, y] : c) points.push_back({x, y});
      glyph.push_back(points);
    }
    curved.push_back(glyph);
  }
  return curvedOutlineFont(curved);
}

// A collection of `faces` faces whose table directories all point at one name table and
// one cmap table: a format-12 subtable with one group per code point 0, step, 2 * step,
// ... up to U+10FFFF. With step 2 that is 557,056 groups (6.7 MB), the most ranges a map
// can hold per byte.
inline Bytes sharedCmapCollection(uint32_t faces, uint32_t step) {
  Bytes cmap;
  put16(cmap, 0);
  put16(cmap, 1);
  put16(cmap, 3), put16(cmap, 10), put32(cmap, 12);  // Windows full range
  const uint32_t groups = (0x10FFFF / step) + 1;
  put16(cmap, 12);
  put16(cmap, 0);
  put32(cmap, 16 + 12 * groups);
  put32(cmap, 0);
  put32(cmap, groups);
  for (uint32_t k = 0; k < groups; ++k) put32(cmap, k * step), put32(cmap, k * step), put32(cmap, 1);
  const Bytes name = winNames(u"Crafted", u"Regular");

  const uint32_t directory = 12 + 2 * 16;
  const uint32_t nameAt = 12 + 4 * faces + directory * faces;
  const uint32_t cmapAt = nameAt + uint32_t((name.size() + 3) / 4 * 4);
  Bytes b = ascii("ttcf");
  put32(b, 0x00010000);
  put32(b, faces);
  for (uint32_t i = 0; i < faces; ++i) put32(b, 12 + 4 * faces + directory * i);
  for (uint32_t i = 0; i < faces; ++i) {
    put32(b, 0x00010000);
    put16(b, 2);
    put16(b, 0), put16(b, 0), put16(b, 0);
    b.insert(b.end(), {'c', 'm', 'a', 'p'});
    put32(b, 0), put32(b, cmapAt), put32(b, uint32_t(cmap.size()));
    b.insert(b.end(), {'n', 'a', 'm', 'e'});
    put32(b, 0), put32(b, nameAt), put32(b, uint32_t(name.size()));
  }
  b.insert(b.end(), name.begin(), name.end());
  while (b.size() % 4) b.push_back(0);
  b.insert(b.end(), cmap.begin(), cmap.end());
  return b;
}

}  // namespace kes::test
