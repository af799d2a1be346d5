// The shaping reference: runs of text with HarfBuzz's own answer for them (hb-shape),
// kept in tests/fixtures/shaping/shaping-reference.tsv.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/shaper.h"

namespace kes::test {

using fonts::ShapedGlyph;

// One reference run as read from a TSV line: the font path relative to the system font folder with
// a face index, the direction, a four-letter script name, the run with its context before and
// after, and hb-shape's glyphs.
struct Reference {
  std::string name, font;
  int face = 0;
  bool rightToLeft = false;
  std::string script, before, run, after;
  std::vector<ShapedGlyph> glyphs;  // cluster relative to the run
};

inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline yields no field after a final tab, so one is added: "a\tb\t" gives "a", "b", "", while
  // empty fields in the middle are kept anyway.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// hb-shape's JSON: [{"g":1,"cl":0,"dx":0,"dy":0,"ax":10,"ay":0},...]
inline std::vector<ShapedGlyph> parseGlyphs(const std::string& json) {
  std::vector<ShapedGlyph> glyphs;
  // Finds "key": in one object and reads the integer after it; strlen(key) + 3 skips the two
  // quotes and the colon, and a missing key reads as 0.
  auto number = [](const std::string& obj, const char* key) {
    const size_t at = obj.find(std::string("\"") + key + "\":");
    return at == std::string::npos ? 0L : std::strtol(obj.c_str() + at + std::strlen(key) + 3, nullptr, 10);
  };
  // Each '{' opens one glyph object, which is cut at the next '}'.
  for (size_t open = json.find('{'); open != std::string::npos; open = json.find('{', open + 1)) {
    const std::string obj = json.substr(open, json.find('}', open) - open);
    ShapedGlyph g;
    g.glyph = static_cast<uint32_t>(number(obj, "g"));
    g.cluster = static_cast<uint32_t>(number(obj, "cl"));
    g.xOffset = static_cast<int32_t>(number(obj, "dx"));
    g.yOffset = static_cast<int32_t>(number(obj, "dy"));
    g.xAdvance = static_cast<int32_t>(number(obj, "ax"));
    g.yAdvance = static_cast<int32_t>(number(obj, "ay"));
    glyphs.push_back(g);
  }
  return glyphs;
}

inline std::vector<Reference> loadReferences() {
  std::vector<Reference> refs;
  // A missing file reads as no lines, so the shaper test fails on the empty list.
  std::ifstream in(std::string(KES_SOURCE_DIR) + "/tests/fixtures/shaping/shaping-reference.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = splitTabs(line);
    // Nine fields: name, font, face, direction, script, before, run, after, glyphs; a wrong count
    // is reported and the line skipped, and the remaining lines still load.
    if (f.size() != 9) {
      ADD_FAILURE() << "malformed reference line: " << line;
      continue;
    }
    Reference r;
    // Any direction other than "rtl" means left to right.
    r.name = f[0], r.font = f[1], r.face = std::atoi(f[2].c_str()), r.rightToLeft = f[3] == "rtl";
    r.script = f[4], r.before = f[5], r.run = f[6], r.after = f[7];
    r.glyphs = parseGlyphs(f[8]);
    refs.push_back(std::move(r));
  }
  return refs;
}

// Linear search: returns the first run with that name, or nullptr when none has it.
inline const Reference* findReference(const std::vector<Reference>& refs, const std::string& name) {
  for (const Reference& r : refs)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace kes::test
