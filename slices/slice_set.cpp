/*
 * Reads slice shapes from the host's advanced-output XML into a SliceSet. readSliceShapes clears
 * the set, finds the composition size and collects Screen elements down to a depth limit. Each
 * enabled Slice or Polygon layer becomes a Slice with corners, outline and bounds, numbered in
 * order and dropped when its snapped outline repeats an earlier one. A content hash is stored
 * last, even when parsing fails. readSliceSet also fills every slice's triangles and UVs, and the
 * remaining functions find candidate XML files and turn a live file's preset name into a path in
 * its preset folder.
 */
#include "slices/slice_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "runtime/ascii.h"
#include "runtime/fnv.h"
#include "runtime/platform.h"
#include "slices/slice_geometry.h"
#include "slices/xml_reader.h"

namespace kes {
namespace {

// How deep the host nests these elements, with room to spare; deeper matches are
// not the ones the host means.
constexpr int kCompositionDepth = 9;
constexpr int kScreenDepth = 13;
// readLayer drops a slice whose bounds are narrower or shorter than this, for example 0.4 pixels
// wide.
constexpr double kMinSliceSize = 0.5;
// Used only when neither the XML nor any slice's bounds give a positive finite size.
constexpr double kDefaultWidth = 1920;
constexpr double kDefaultHeight = 1080;

using Points = std::vector<SlicePoint>;

const XmlNode& nodeAt(const XmlDocument& doc, int32_t i) { return doc.nodes[static_cast<size_t>(i)]; }

// Depth-first, in document order, so the first match wins. Children of `node` are tested, and
// descent goes on only while depth + 1 < maxDepth; from depth 0 with maxDepth 9 that covers nine
// levels below the start. Returns -1 when nothing matches.
int32_t findFirst(const XmlDocument& doc, int32_t node, std::string_view name, int depth, int maxDepth) {
  for (int32_t c : nodeAt(doc, node).children) {
    if (nodeAt(doc, c).name == name) return c;
    if (depth + 1 < maxDepth) {
      const int32_t found = findFirst(doc, c, name, depth + 1, maxDepth);
      if (found >= 0) return found;
    }
  }
  return -1;
}

// A Screen element is collected but not searched further, so a Screen nested inside another Screen
// is never collected.
void collectScreens(const XmlDocument& doc, int32_t node, int depth, std::vector<int32_t>& out) {
  for (int32_t c : nodeAt(doc, node).children) {
    if (nodeAt(doc, c).name == "Screen") {
      out.push_back(c);
    } else if (depth + 1 < kScreenDepth) {
      collectScreens(doc, c, depth + 1, out);
    }
  }
}

// Value of parameter `param` in the "Params" group `group` of `element`, or null.
const std::string* paramValue(const XmlDocument& doc, int32_t element, std::string_view group,
                              std::string_view param) {
  for (int32_t g : nodeAt(doc, element).children) {
    const XmlNode& groupNode = nodeAt(doc, g);
    if (groupNode.name != "Params") continue;
    const std::string* groupName = groupNode.attribute("name");
    if (!groupName || *groupName != group) continue;
    for (int32_t p : groupNode.children) {
      const std::string* paramName = nodeAt(doc, p).attribute("name");
      if (paramName && *paramName == param) return nodeAt(doc, p).attribute("value");
    }
  }
  return nullptr;
}

// Only an explicit "0" disables, so a missing Enabled parameter counts as enabled.
bool isDisabled(const XmlDocument& doc, int32_t element, std::string_view group) {
  const std::string* v = paramValue(doc, element, group, "Enabled");
  return v && *v == "0";
}

// Keeps the children's order. A "v" child without x or y, or with a non-finite value, is skipped.
// A negative element gives no points.
Points readPoints(const XmlDocument& doc, int32_t element) {
  Points points;
  if (element < 0) return points;
  for (int32_t c : nodeAt(doc, element).children) {
    const XmlNode& v = nodeAt(doc, c);
    if (v.name != "v") continue;
    const std::string* xs = v.attribute("x");
    const std::string* ys = v.attribute("y");
    if (!xs || !ys) continue;
    const double x = parseDouble(*xs);
    const double y = parseDouble(*ys);
    if (std::isfinite(x) && std::isfinite(y)) points.push_back({x, y});
  }
  return points;
}

// Snapped to the half pixel, so outlines that differ only by rounding in the host
// count as one slice.
int64_t halfPixels(double v) {
  // The clamp keeps llround inside the int64 range (2^63 is about 9.22e18). Example: 10.26 doubles
  // to 20.52 and rounds to 21, that is 10.5 pixels.
  constexpr double kLimit = 9.0e18;
  return std::llround(std::clamp(v * 2.0, -kLimit, kLimit));
}

// Hashes each point's snapped x, then y, as 8 little-endian bytes, in outline order. The same
// points starting at another corner give another key.
uint64_t outlineKey(const Points& outline) {
  uint64_t h = kFnvOffsetBasis;
  for (const SlicePoint& p : outline) {
    for (double v : {p.x, p.y}) {
      const int64_t snapped = halfPixels(v);
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(snapped) >> (8 * i));
      h = fnv1aBytes(bytes, 8, h);
    }
  }
  return h;
}

// Hashes the raw bit pattern, so 0.0 and -0.0 hash differently. The byte order is fixed, so the
// hash does not depend on the machine's endianness.
uint64_t hashDouble(double v, uint64_t h) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return fnv1aBytes(bytes, 8, h);
}

uint64_t contentHashOf(const SliceSet& set) {
  uint64_t h = hashDouble(set.compositionWidth, kFnvOffsetBasis);
  h = hashDouble(set.compositionHeight, h);
  for (const Slice& s : set.slices) {
    h = fnv1a(s.name, h);
    for (const SlicePoint& p : s.outline) h = hashDouble(p.y, hashDouble(p.x, h));
  }
  // Screen names and the rest of the shape matter too: a renamed screen changes
  // what a selection such as "screen 1/*" picks.
  for (const Slice& s : set.slices) {
    h = fnv1a(s.screenName, h);
    const uint8_t polygon = s.isPolygon ? 1 : 0;
    h = fnv1aBytes(&polygon, 1, h);
    for (const SlicePoint& p : s.corners) h = hashDouble(p.y, hashDouble(p.x, h));
  }
  return h;
}

// One "Slice" or "Polygon" layer; false when it has no usable shape.
bool readLayer(const XmlDocument& doc, int32_t layer, bool polygon, Slice& slice) {
  // Corners come from the first four InputRect points, else from the contour's bounding box,
  // ordered top-left, top-right, bottom-right, bottom-left. The outline is the contour only for a
  // polygon with at least three points, otherwise the four corners.
  const Points rect = readPoints(doc, doc.firstChild(layer, "InputRect"));
  Points contour;
  if (polygon) {
    const int32_t c = doc.firstChild(layer, "InputContour");
    if (c >= 0) {
      const int32_t points = doc.firstChild(c, "points");
      // The contour's points may sit under a "points" child or directly under InputContour.
      contour = readPoints(doc, points >= 0 ? points : c);
    }
    // The host may close the contour by repeating its first point.
    while (contour.size() > 3 && std::hypot(contour.back().x - contour.front().x,
                                            contour.back().y - contour.front().y) <= 1e-6)
      contour.pop_back();
  }

  // A rect wins over the contour's box even for a polygon layer; points after the fourth are
  // ignored.
  if (rect.size() >= 4) {
    std::copy(rect.begin(), rect.begin() + 4, slice.corners.begin());
  } else if (contour.size() >= 3) {
    SlicePoint lo = contour[0], hi = contour[0];
    for (const SlicePoint& p : contour) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    slice.corners = {SlicePoint{lo.x, lo.y}, SlicePoint{hi.x, lo.y}, SlicePoint{hi.x, hi.y},
                     SlicePoint{lo.x, hi.y}};
  } else {
    return false;
  }

  slice.isPolygon = polygon;
  if (polygon && contour.size() >= 3) {
    slice.outline = std::move(contour);
  } else {
    slice.outline.assign(slice.corners.begin(), slice.corners.end());
  }
  slice.boundsMin = slice.boundsMax = slice.outline[0];
  for (const SlicePoint& p : slice.outline) {
    slice.boundsMin = {std::min(slice.boundsMin.x, p.x), std::min(slice.boundsMin.y, p.y)};
    slice.boundsMax = {std::max(slice.boundsMax.x, p.x), std::max(slice.boundsMax.y, p.y)};
  }
  return slice.boundsMax.x - slice.boundsMin.x >= kMinSliceSize &&
         slice.boundsMax.y - slice.boundsMin.y >= kMinSliceSize;
}

// The screen name comes from its Name parameter, else its name attribute, else stays empty.
void readScreen(const XmlDocument& doc, int32_t screen, SliceSet& set, std::unordered_set<uint64_t>& seen) {
  if (isDisabled(doc, screen, "Params")) return;
  std::string screenName;
  if (const std::string* n = paramValue(doc, screen, "Params", "Name")) {
    screenName = *n;
  } else if (const std::string* a = nodeAt(doc, screen).attribute("name")) {
    screenName = *a;
  }
  const int32_t layers = doc.firstChild(screen, "layers");
  if (layers < 0) return;
  for (int32_t layer : nodeAt(doc, layers).children) {
    const std::string& kind = nodeAt(doc, layer).name;
    const bool polygon = kind == "Polygon";
    if (!polygon && kind != "Slice") continue;
    if (isDisabled(doc, layer, "Common")) continue;
    Slice slice;
    if (const std::string* n = paramValue(doc, layer, "Common", "Name")) slice.name = *n;
    slice.screenName = screenName;
    if (!readLayer(doc, layer, polygon, slice)) continue;
    // `seen` is shared by all screens, so an outline repeated on another screen is dropped too,
    // and the first copy is kept.
    if (!seen.insert(outlineKey(slice.outline)).second) continue;
    // Numbers start at 1 and follow the order slices are kept across all screens.
    slice.number = static_cast<int32_t>(set.slices.size() + 1);
    set.slices.push_back(std::move(slice));
    if (set.slices.size() > kMaxSlices) return;
  }
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Scans backwards from before - 1 and returns the index of the last separator before `before`, or
// npos when there is none.
size_t lastSeparator(const std::string& path, size_t before) {
  for (size_t i = before; i > 0; --i)
    if (isSeparator(path[i - 1])) return i - 1;
  return std::string::npos;
}

}  // namespace

// Geometry is filled whatever readSliceShapes returns; after a failed parse the set is empty, so
// nothing is filled.
bool readSliceSet(std::string_view xml, SliceSet& set) {
  const bool ok = readSliceShapes(xml, set);
  for (Slice& slice : set.slices) fillSliceGeometry(slice);
  return ok;
}

bool readSliceShapes(std::string_view xml, SliceSet& set) {
  set.slices.clear();
  set.compositionWidth = set.compositionHeight = 0;
  set.presetFile.clear();
  XmlDocument doc;
  // On a failed parse the hash of the emptied set is still stored, so the hash always matches what
  // the set holds.
  if (!parseXml(xml, doc)) {
    set.contentHash.store(contentHashOf(set), std::memory_order_release);
    return false;
  }

  const int32_t size = findFirst(doc, 0, "CurrentCompositionTextureSize", 0, kCompositionDepth);
  if (size >= 0) {
    const std::string* w = nodeAt(doc, size).attribute("width");
    const std::string* h = nodeAt(doc, size).attribute("height");
    if (w && h) {
      set.compositionWidth = parseDouble(*w);
      set.compositionHeight = parseDouble(*h);
    }
  }

  std::vector<int32_t> screens;
  collectScreens(doc, 0, 0, screens);
  std::unordered_set<uint64_t> seen;
  for (int32_t screen : screens) readScreen(doc, screen, set, seen);

  // An infinity or NaN size is as unusable as a missing one.
  if (!(set.compositionWidth > 0) || !(set.compositionHeight > 0) ||
      !std::isfinite(set.compositionWidth) || !std::isfinite(set.compositionHeight)) {
    double w = 0, h = 0;
    for (const Slice& s : set.slices) {
      w = std::max(w, s.boundsMax.x);
      h = std::max(h, s.boundsMax.y);
    }
    set.compositionWidth = w > 0 ? w : kDefaultWidth;
    set.compositionHeight = h > 0 ? h : kDefaultHeight;
  }

  // Looked up only among node 0's direct children, unlike the composition size.
  const int32_t setup = doc.firstChild(0, "ScreenSetup");
  if (setup >= 0) {
    if (const std::string* preset = nodeAt(doc, setup).attribute("presetFile")) set.presetFile = *preset;
  }

  // Written after every other field, with release order.
  set.contentHash.store(contentHashOf(set), std::memory_order_release);
  return true;
}

// documentsDir is asked with rising indices until it returns an empty string. Each folder gives
// its live file when statFile succeeds, then every file in the preset folder whose name is longer
// than four characters and ends in ".xml" in any case.
std::vector<SliceFileStamp> listSliceFiles() {
  std::vector<std::string> hostFolders;
  for (int i = 0;; ++i) {
    const std::string documents = platform::documentsDir(i);
    if (documents.empty()) break;
    hostFolders.push_back(platform::joinPath(documents, "Resolume Arena"));
    hostFolders.push_back(platform::joinPath(documents, "Resolume Avenue"));
  }

  std::vector<SliceFileStamp> found;
  for (const std::string& host : hostFolders) {
    SliceFileStamp live;
    live.path = platform::joinPath(platform::joinPath(host, "Preferences"), "AdvancedOutput.xml");
    if (platform::statFile(live.path, live.modified, live.size, &live.modifiedNs)) found.push_back(live);

    const std::string presets = platform::joinPath(platform::joinPath(host, "Presets"), "Advanced Output");
    for (const platform::DirEntry& e : platform::listDir(presets)) {
      if (e.isDirectory || e.name.size() <= 4) continue;
      if (asciiLower(std::string_view(e.name).substr(e.name.size() - 4)) != ".xml") continue;
      found.push_back({platform::joinPath(presets, e.name), e.modified, e.size, e.modifiedNs});
    }
  }
  return found;
}

// Drops the last four characters whatever they are: "a/b/Stage.xml" gives "Stage". A name shorter
// than four characters is kept whole.
std::string sliceSetName(const std::string& path) {
  const size_t sep = lastSeparator(path, path.size());
  std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
  if (file.size() >= 4) file.resize(file.size() - 4);
  return file;
}

// Any path containing "Preferences" anywhere counts as live; the match is case-sensitive.
bool isLiveSlicePath(const std::string& path) { return path.find("Preferences") != std::string::npos; }

// Example: ".../Host/Preferences/AdvancedOutput.xml" with "Show" gives ".../Host/Presets/Advanced
// Output/Show.xml". Returns empty when the live path has fewer than two separators.
std::string livePresetPath(const std::string& livePath, const std::string& presetFile) {
  // The name comes from a file on disk: it may only name a file in the preset folder.
  if (presetFile.empty() || presetFile == "." || presetFile == "..") return {};
  for (char c : presetFile) {
    if (isSeparator(c) || c == ':' || static_cast<unsigned char>(c) < 0x20) return {};
  }
  const size_t fileSep = lastSeparator(livePath, livePath.size());
  if (fileSep == std::string::npos) return {};
  const size_t folderSep = lastSeparator(livePath, fileSep);
  if (folderSep == std::string::npos) return {};
  const std::string host = livePath.substr(0, folderSep);
  return platform::joinPath(platform::joinPath(platform::joinPath(host, "Presets"), "Advanced Output"),
                            presetFile + ".xml");
}

}  // namespace kes
