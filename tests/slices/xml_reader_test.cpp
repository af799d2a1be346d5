#include "slices/xml_reader.h"

#include <gtest/gtest.h>

#include <clocale>

#include <cmath>
#include <string>
#include <vector>

namespace kes {
namespace {

// Element names in document order, each with its parent's index, for short asserts.
std::string outline(const XmlDocument& doc) {
  std::string out;
  for (size_t i = 1; i < doc.nodes.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += doc.nodes[i].name + "@" + std::to_string(doc.nodes[i].parent);
  }
  return out;
}

TEST(XmlReader, BuildsTreeInDocumentOrder) {
  XmlDocument doc;
  ASSERT_TRUE(parseXml("<?xml version=\"1.0\"?>\r\n<a x=\"1\"><b/><c>text<d></d></c>tail<e/></a>", doc));
  EXPECT_EQ(doc.nodes[0].name, "#root");
  EXPECT_EQ(doc.nodes[0].parent, -1);
  EXPECT_EQ(outline(doc), "a@0 b@1 c@1 d@3 e@1");
  EXPECT_EQ(doc.nodes[1].children, (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(doc.firstChild(1, "c"), 3);
  EXPECT_EQ(doc.firstChild(1, "z"), -1);
}

TEST(XmlReader, ClosingTagsAreNotMatchedByName) {
  XmlDocument doc;
  // "</a>" closes whatever is open; a closing tag at the top does not climb past the root.
  ASSERT_TRUE(parseXml("</x><a><b></a><c/></q></q></q><d/>", doc));
  EXPECT_EQ(outline(doc), "a@0 b@1 c@1 d@0");
}

TEST(XmlReader, SkipsCommentsCdataAndDeclarations) {
  XmlDocument doc;
  ASSERT_TRUE(parseXml("<!-- <no/> --><a><![CDATA[<no/>]]><!DOCTYPE <x><?pi <no/>?><b/></a>", doc));
  // "<?pi <no/>?>" ends at its first ">"; the "?>" left over is only text.
  EXPECT_EQ(outline(doc), "a@0 b@1");
}

TEST(XmlReader, AttributesInOrderWithDuplicatesAndQuotes) {
  XmlDocument doc;
  ASSERT_TRUE(parseXml("<a x=\"1\" y = 'two \"q\"' x=\"3\" flag z=5 w=\"4\"/>", doc));
  const auto& attrs = doc.nodes[1].attributes;
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_EQ(attrs[0], (std::pair<std::string, std::string>{"x", "1"}));
  EXPECT_EQ(attrs[1], (std::pair<std::string, std::string>{"y", "two \"q\""}));
  EXPECT_EQ(attrs[2], (std::pair<std::string, std::string>{"x", "3"}));
  EXPECT_EQ(attrs[3], (std::pair<std::string, std::string>{"w", "4"}));
  EXPECT_EQ(*doc.nodes[1].attribute("x"), "1");
  EXPECT_EQ(doc.nodes[1].attribute("z"), nullptr);
}

TEST(XmlReader, FailureRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"plain text", true},
      {"<a><b>", true},                    // unclosed elements
      {"<a/><", true},                     // "<" as the last byte
      {"<a/><!-- open comment", true},
      {"<a/><![CDATA[ open", true},
      {"<a/><?xml open", true},
      {"<a/></a", true},
      {"<a", false},                       // ends inside the name
      {"<a ", false},                      // ends inside the attributes
      {"<a x", false},
      {"<a x=", false},                    // "=" with nothing after it
      {"<a x=  ", false},
      {"<a x=\"1", false},                 // no closing quote
      {"<a x='1\"/>", false},
      {"<a/", false},                      // empty element without its ">"
      {"<a x=\"1\"", false},
      {"<a x=1>", true},                   // unquoted: dropped, not an error
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    EXPECT_EQ(parseXml(c.text, doc), c.ok) << c.text;
  }
}

TEST(XmlReader, NodeLimitCountsTheRoot) {
  XmlDocument doc;
  EXPECT_TRUE(parseXml("<a/><a/><a/>", doc, 4));
  EXPECT_FALSE(parseXml("<a/><a/><a/><a/>", doc, 4));
}

TEST(XmlReader, EntityDecoding) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"&amp;&#x41;&#66;&foo;&", "&AB&foo;&"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#X6a;&#x6A;", "jj"},
      {"&#xe9;", "\xc3\xa9"},
      {"&#x20AC;", "\xe2\x82\xac"},
      {"&#128512;", "\xf0\x9f\x98\x80"},
      {"&#65abc;", "A"},           // digits as far as they go
      {"&#x;", "\xef\xbf\xbd"},     // empty number is 0, which has no character
      {"&#xD800;", "\xef\xbf\xbd"}, // nor does a surrogate
      {"&#99999999;", "\xef\xbf\xbd"},
      {"&;", "&;"},                // empty name
      {"&AMP;", "&AMP;"},          // names are case-sensitive
      {"a & b", "a & b"},
      {"&#00000065;", "A"},            // ";" ten bytes after the "&": an entity
      {"&#000000065;", "&#000000065;"},  // eleven bytes after: a plain "&"
      {"&a&amp;", "&a&amp;"},       // the first "&" takes everything up to ";"
  };
  for (const Case& c : cases) EXPECT_EQ(decodeXmlEntities(c.in), c.out) << c.in;

  XmlDocument doc;
  ASSERT_TRUE(parseXml("<a v=\"&amp;&#x41;&#66;&foo;&\"/>", doc));
  EXPECT_EQ(*doc.nodes[1].attribute("v"), "&AB&foo;&");
}

TEST(XmlReader, NumbersReadLikeStrtodInAnyLocale) {
  struct Case {
    const char* in;
    double out;
  };
  const Case cases[] = {
      {"1920", 1920},
      {"-0.000244140625", -0.000244140625},
      {"1.5e2", 150},
      {"4.57763671875e-05", 4.57763671875e-05},
      {"  +7.25px", 7.25},
      {".5", 0.5},
      {"0x10", 16},
      {"1,5", 1},
      {"abc", 0},
      {"", 0},
      {"--1", 0},
      {"1e-400", 0},
  };
#ifdef _WIN32
  const char* commaLocale = "German_Germany.1252";
#else
  const char* commaLocale = "de_DE.UTF-8";  // made by scripts/setup
#endif
  for (const char* locale : {"C", commaLocale}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "locale missing";
    if (locale == commaLocale) {
      ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseDouble(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isinf(parseDouble("1e400")));
    EXPECT_TRUE(std::isinf(parseDouble("-inf")));
    EXPECT_TRUE(std::isnan(parseDouble("nan")));
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kes
