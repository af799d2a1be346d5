/*
 * Parses XML text in one forward pass into XmlDocument's flat node table. Parser::run finds each
 * '<' and either skips a comment, CDATA section, declaration or end tag, or appends a start tag as
 * a node under the current element, with readAttributes collecting its quoted attributes. Only
 * element names, attributes and parent/child links are kept; text between tags and CDATA content
 * are dropped. End tags return to the parent without comparing names, so mismatched nesting never
 * fails. Attribute values holding '&' go through decodeXmlEntities, and parseDouble reads numbers
 * with from_chars, using overflows to choose infinity or zero when a value is out of range.
 */
#include "slices/xml_reader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "runtime/utf8.h"

namespace kes {
namespace {

// The C library's white-space class, without its locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit; it ends the digit loop in numericReference and fails
// the hex test in parseDouble.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers pass `at` no greater than s.size(), so the subtraction cannot wrap; a prefix that would
// run past the end gives false.
bool startsWith(std::string_view s, size_t at, std::string_view prefix) {
  return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

// Position just after the next `marker` at or after `from`, or npos.
size_t skipPast(std::string_view s, size_t from, std::string_view marker) {
  const size_t at = s.find(marker, from);
  return at == std::string_view::npos ? at : at + marker.size();
}

// Zero, surrogates and values past Unicode have no encoding; show the usual mark.
uint32_t encodable(uint32_t cp) {
  return (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) ? 0xFFFD : cp;
}

// Names are at most nine bytes (the ";" lies within ten of the "&"), so a reference
// holds at most eight digits and these sums cannot overflow.
uint32_t numericReference(std::string_view name) {
  // `name` starts with '#': "#x41" reads hex from index 2 to 0x41, "#65" reads decimal from index
  // 1. Reading stops at the first non-digit, so "#12ab" gives 12 and "#x" gives 0, which encodable
  // turns into U+FFFD.
  uint32_t cp = 0;
  if (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X')) {
    for (size_t i = 2; i < name.size() && hexValue(name[i]) >= 0; ++i)
      cp = cp * 16 + static_cast<uint32_t>(hexValue(name[i]));
  } else {
    for (size_t i = 1; i < name.size() && isDigit(name[i]); ++i)
      cp = cp * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return cp;
}

class Parser {
 public:
  Parser(std::string_view text, XmlDocument& doc, size_t maxNodes)
      : s_(text), doc_(doc), maxNodes_(maxNodes) {}

  bool run() {
    doc_.nodes.clear();
    doc_.nodes.reserve(1024);
    doc_.nodes.emplace_back();
    doc_.nodes[0].name = "#root";
    int32_t current = 0;
    size_t pos = 0;
    const size_t n = s_.size();
    while (true) {
      // memchr jumps over the text between tags, which is never stored.
      const void* lt = pos < n ? std::memchr(s_.data() + pos, '<', n - pos) : nullptr;
      if (!lt) return true;
      const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - s_.data());
      // A '<' as the last byte ends the text normally, not as a truncated tag.
      if (at + 1 >= n) return true;
      const size_t after = at + 1;
      if (startsWith(s_, after, "!--")) {
        pos = skipPast(s_, after + 3, "-->");
        if (pos == std::string_view::npos) return true;
        continue;
      }
      if (startsWith(s_, after, "![CDATA[")) {
        pos = skipPast(s_, after + 8, "]]>");
        if (pos == std::string_view::npos) return true;
        continue;
      }
      // '?' and '!' cover declarations and DOCTYPE, skipped to their first '>'. An end tag is
      // skipped the same way and moves `current` to the parent without comparing names; at the
      // root it changes nothing.
      if (s_[after] == '?' || s_[after] == '!' || s_[after] == '/') {
        pos = skipPast(s_, after, ">");
        if (pos == std::string_view::npos) return true;
        if (s_[after] == '/' && current != 0) current = doc_.nodes[static_cast<size_t>(current)].parent;
        continue;
      }

      // A start tag.
      size_t p = after;
      while (p < n && s_[p] != '>' && s_[p] != '/' && !isSpace(s_[p])) ++p;
      // The text ends inside the tag name: the truncated-tag failure.
      if (p >= n) return false;
      const auto index = static_cast<int32_t>(doc_.nodes.size());
      doc_.nodes.emplace_back();
      XmlNode& node = doc_.nodes.back();
      node.name.assign(s_.data() + after, p - after);
      node.parent = current;
      bool open = false;
      // The reference `node` stays valid here because readAttributes adds no nodes; the node is
      // linked to its parent only once its tag has been read.
      if (!readAttributes(p, node, open)) return false;
      doc_.nodes[static_cast<size_t>(current)].children.push_back(index);
      // The root counts toward the limit, so at most maxNodes entries are accepted; the check
      // follows each push.
      if (doc_.nodes.size() > maxNodes_) return false;
      // Only a tag closed by '>' becomes current. A self-closing one gets no children, and the
      // elements around it stay open.
      if (open) current = index;
      pos = p;
    }
  }

 private:
  // Reads attributes from `p` up to the end of the tag; leaves `p` after its ">".
  bool readAttributes(size_t& p, XmlNode& node, bool& open) {
    const size_t n = s_.size();
    while (true) {
      while (p < n && isSpace(s_[p])) ++p;
      if (p >= n) return false;
      if (s_[p] == '>') {
        ++p;
        open = true;
        return true;
      }
      if (s_[p] == '/') {
        // Whatever lies between '/' and the next '>' is ignored, and the element gets no children.
        p = skipPast(s_, p, ">");
        open = false;
        return p != std::string_view::npos;
      }
      const size_t nameStart = p;
      while (p < n && s_[p] != '=' && s_[p] != '>' && s_[p] != '/' && !isSpace(s_[p])) ++p;
      const size_t nameEnd = p;
      while (p < n && isSpace(s_[p])) ++p;
      if (p >= n || s_[p] != '=') continue;  // no value: dropped
      ++p;
      while (p < n && isSpace(s_[p])) ++p;
      if (p >= n) return false;
      const char quote = s_[p];
      if (quote != '"' && quote != '\'') continue;  // unquoted: dropped, rescanned as a name
      const size_t valueStart = p + 1;
      // The value runs to the next matching quote character, so it may hold the other quote, '<'
      // or '>'.
      const size_t valueEnd = s_.find(quote, valueStart);
      if (valueEnd == std::string_view::npos) return false;
      const std::string_view raw = s_.substr(valueStart, valueEnd - valueStart);
      // Values without '&' are copied as they are, sparing the decoder. Repeated names are all
      // kept, and attribute() returns the first.
      node.attributes.emplace_back(std::string(s_.substr(nameStart, nameEnd - nameStart)),
                                   raw.find('&') == std::string_view::npos ? std::string(raw)
                                                                           : decodeXmlEntities(raw));
      p = valueEnd + 1;
    }
  }

  std::string_view s_;
  XmlDocument& doc_;
  size_t maxNodes_;
};

// Tells an overflow from an underflow for an out-of-range number, as strtod does:
// by the power of ten (or two, after "0x") of its leading digit.
bool overflows(std::string_view digits, const char* end) {
  // After "0x" only an explicit exponent that is not negative can push a value past the top of the
  // range: "0x1p2000" overflows, while "0x1p-2000" or no 'p' at all underflows.
  if (digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X')) {
    const std::string_view number(digits.data(), static_cast<size_t>(end - digits.data()));
    const size_t p = number.find_first_of("pP");
    return p != std::string_view::npos && p + 1 < number.size() && number[p + 1] != '-';
  }
  // The decimal exponent counts integer digits from the first non-zero one, less the zeros right
  // after the point. "123.4e400" gives 3 + 400 = 403, an overflow; "0.001e-320" gives -2 - 320 =
  // -322, an underflow to zero.
  long long exponent = 0;
  size_t i = 0;
  bool seenNonZero = false, afterPoint = false;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.') {
      afterPoint = true;
    } else if (isDigit(c)) {
      if (!seenNonZero && c != '0') seenNonZero = true;
      if (seenNonZero && !afterPoint) ++exponent;
      if (!seenNonZero && afterPoint) --exponent;
    } else {
      break;
    }
  }
  if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    long long e = 0;
    for (; i < digits.size() && isDigit(digits[i]); ++i)
      if (e < 100000000) e = e * 10 + (digits[i] - '0');
    exponent += negative ? -e : e;
  }
  return exponent > 0;
}

}  // namespace

// Linear search in stored order; names compare case-sensitively.
const std::string* XmlNode::attribute(std::string_view attrName) const {
  for (const auto& a : attributes)
    if (a.first == attrName) return &a.second;
  return nullptr;
}

// `node` must be a valid index; children are looked at in document order.
int32_t XmlDocument::firstChild(int32_t node, std::string_view childName) const {
  for (int32_t c : nodes[static_cast<size_t>(node)].children)
    if (nodes[static_cast<size_t>(c)].name == childName) return c;
  return -1;
}

bool parseXml(std::string_view text, XmlDocument& doc, size_t maxNodes) {
  return Parser(text, doc, maxNodes).run();
}

std::string decodeXmlEntities(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    // The ';' must come within the next ten bytes, so names are at most nine bytes. Without one,
    // the '&' is copied as a plain byte.
    const size_t end = value.substr(i + 1, 10).find(';');
    if (end == std::string_view::npos) {
      out += c;
      ++i;
      continue;
    }
    const std::string_view name = value.substr(i + 1, end);
    const size_t next = i + 1 + end + 1;
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (!name.empty() && name[0] == '#') {
      // "&#x41;" gives "A"; "&#0;" and "&#xD800;" give U+FFFD.
      appendUtf8(out, encodable(numericReference(name)));
    } else {
      // Unknown names such as "&nbsp;" are kept verbatim, ';' included.
      out.append(value.substr(i, next - i));
    }
    i = next;
  }
  return out;
}

double parseDouble(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view rest = text.substr(i);
  const char* first = rest.data();
  const char* last = rest.data() + rest.size();
  double value = 0;
  std::from_chars_result r{};
  // from_chars in hex form takes no "0x" prefix, so those two bytes are skipped. A "0x" with no
  // hex digit after it falls to the decimal branch, which reads only the "0", as strtod does.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
      (hexValue(rest[2]) >= 0 || (rest[2] == '.' && rest.size() > 3 && hexValue(rest[3]) >= 0))) {
    r = std::from_chars(first + 2, last, value, std::chars_format::hex);
  } else {
    // from_chars takes no sign of its own here; a second one ("--1") is not a number.
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) return 0;
    r = std::from_chars(first, last, value, std::chars_format::general);
  }
  // r.ptr marks the end of the matched number, so overflows sees only its digits and exponent.
  if (r.ec == std::errc::result_out_of_range) {
    value = overflows(rest, r.ptr) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

}  // namespace kes
