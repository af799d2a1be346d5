// Builders for small host-style configuration files, shaped like the real ones:
// XmlState > ScreenSetup > screens > Screen > layers > Slice/Polygon.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kes::test {

using Pts = std::vector<std::pair<double, double>>;

// "%.17g" prints enough significant digits for a double to read back unchanged, so 0.1 is written
// as 0.10000000000000001, not 0.1.
inline std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string points(const Pts& pts) {
  std::string out;
  // Each point becomes a self-closing v element with x and y attributes, in list order; an empty
  // list gives an empty string.
  for (const auto& p : pts) out += "<v x=\"" + num(p.first) + "\" y=\"" + num(p.second) + "\"/>";
  return out;
}

inline Pts rect(double x0, double y0, double x1, double y1) {
  // The corners go round from (x0,y0) to (x1,y0), (x1,y1) and (x0,y1); rect(0,0,5,5) gives a 5 by
  // 5 square.
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline std::string common(const std::string& name, bool enabled) {
  // The name goes in as is, without entity escaping, so callers pass names that need none.
  return "<Params name=\"Common\"><Param name=\"Name\" T=\"STRING\" default=\"Layer\" value=\"" + name +
         "\"/><Param name=\"Enabled\" T=\"BOOL\" default=\"1\" value=\"" + (enabled ? "1" : "0") +
         "\"/></Params>";
}

inline std::string slice(const std::string& name, const Pts& inputRect, bool enabled = true) {
  // Every slice shares uniqueId "1" and the same 5 by 5 output rectangle; only the name, input
  // rectangle and enabled flag differ.
  return "<Slice uniqueId=\"1\">" + common(name, enabled) + "<InputRect orientation=\"0\">" +
         points(inputRect) + "</InputRect><OutputRect orientation=\"0\">" + points(rect(0, 0, 5, 5)) +
         "</OutputRect></Slice>";
}

inline std::string polygon(const std::string& name, const Pts& inputRect, const Pts& contour,
                           bool enabled = true) {
  // The segments text is always four "L" letters, whatever the number of contour points.
  return "<Polygon uniqueId=\"2\">" + common(name, enabled) + "<InputRect orientation=\"0\">" +
         points(inputRect) + "</InputRect><InputContour closed=\"1\"><points>" + points(contour) +
         "</points><segments>LLLL</segments></InputContour></Polygon>";
}

inline std::string screen(const std::string& name, const std::string& layers, bool enabled = true) {
  // The name is written twice, as the element's attribute and as the value of its Name param.
  return "<Screen name=\"" + name + "\" uniqueId=\"3\"><Params name=\"Params\"><Param name=\"Name\" " +
         "T=\"STRING\" default=\"\" value=\"" + name + "\"/><Param name=\"Enabled\" T=\"BOOL\" default=\"1\" " +
         "value=\"" + (enabled ? "1" : "0") + "\"/></Params><layers>" + layers + "</layers></Screen>";
}

inline std::string composition(double w, double h) {
  return "<CurrentCompositionTextureSize width=\"" + num(w) + "\" height=\"" + num(h) + "\"/>";
}

inline std::string file(const std::string& screens, const std::string& size = composition(1920, 1080)) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XmlState name=\"Test\"><ScreenSetup name=\"ScreenSetup\">"
         "<Params name=\"ScreenSetupParams\"/>" + size + "<screens>" + screens + "</screens></ScreenSetup></XmlState>\n";
}

// One of the real host files kept with the tests, read whole; a missing one fails the test
// (an empty setup would leave a slice check nothing to check).
inline std::string hostFixture(const std::string& sourceDir, const std::string& name) {
  std::ifstream in(sourceDir + "/tests/fixtures/advanced-output/" + name, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A failed open sets failbit without eofbit, so a missing file throws here.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read host file " + name);
  // A file that opens but holds no bytes fails here instead.
  if (text.empty()) throw std::runtime_error("no host file " + name);
  return text;
}

}  // namespace kes::test
