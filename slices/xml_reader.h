// The small XML reader behind the slice configuration files: one forward pass that
// builds a flat node table. It accepts just what the host writes and never fails on
// anything but a truncated tag, so hand-edited or half-written files still read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kes {

struct XmlNode {
  std::string name;                                         // case-sensitive
  std::vector<std::pair<std::string, std::string>> attributes;  // values decoded
  std::vector<int32_t> children;
  int32_t parent = -1;

  // Value of the first attribute with this name, or null.
  const std::string* attribute(std::string_view attrName) const;
};

// Node 0 is the root "#root"; every element follows in document order.
struct XmlDocument {
  std::vector<XmlNode> nodes;

  const XmlNode& root() const { return nodes[0]; }
  // First direct child of `node` with this name, or -1.
  int32_t firstChild(int32_t node, std::string_view childName) const;
};

// The table stops growing here; a larger file is refused rather than eating memory.
constexpr size_t kMaxXmlNodes = 4000000;

// False when the text ends inside a start tag, a quoted value lacks its closing
// quote, or the node limit is passed. Unclosed elements, comments and declarations
// at the end of the text are not errors.
bool parseXml(std::string_view text, XmlDocument& doc, size_t maxNodes = kMaxXmlNodes);

// Decodes the five named entities and numeric references; anything else stays as is.
std::string decodeXmlEntities(std::string_view value);

// Locale-independent string-to-double with the C library's rules: leading white
// space, a sign, decimal or 0x-hexadecimal digits, inf and nan. 0 when nothing parses;
// out of range gives an infinity or zero like strtod.
double parseDouble(std::string_view text);

}  // namespace kes
