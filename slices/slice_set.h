// The host's Advanced Output configuration as slice sets: where the files are, and
// how the XML text of one file becomes the composition size and the list of enabled
// slices in composition pixels (x right, y down, as the host writes them).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

struct SlicePoint {
  double x = 0;
  double y = 0;
};

struct Slice {
  std::string name;        // empty when the host stored none
  std::string screenName;
  // Input rectangle in the file's order: p0->p1 top edge, p0->p3 left edge.
  std::array<SlicePoint, 4> corners{};
  std::vector<SlicePoint> outline;  // polygon contour, or the corners; >= 3 points
  bool isPolygon = false;
  SlicePoint boundsMin;
  SlicePoint boundsMax;
  int32_t number = 0;  // 1-based position in the set
  // Made by the reader, so drawing never triangulates: outline indices of the
  // triangles that fill the slice, and each outline point's (u, v) in the slice.
  std::vector<std::array<uint32_t, 3>> triangles;
  std::vector<SlicePoint> outlineUV;  // x = u along the top edge, y = v down the left edge
};

// One configuration file. Shared read-only between threads once published.
struct SliceSet {
  std::string path;
  std::string name;  // file name without ".xml"
  bool isLive = false;
  int64_t modified = 0;
  // The file as read: a set is reused only while its file still has both.
  int64_t modifiedNs = 0;
  uint64_t fileSize = 0;
  double compositionWidth = 0;
  double compositionHeight = 0;
  std::vector<Slice> slices;
  // Readers compare this to notice a changed set; written last, with release order.
  std::atomic<uint64_t> contentHash{0};

  // The preset that a live file only points at (its root "presetFile"), when it has
  // no slices of its own.
  std::string presetFile;
  // Where the slices really came from when the live file only pointed at a preset;
  // empty otherwise. A change of that file's time makes the set stale as well.
  std::string sourcePath;
  int64_t sourceModified = 0;
  int64_t sourceModifiedNs = 0;
  uint64_t sourceSize = 0;
};

struct SliceFileStamp {
  std::string path;
  int64_t modified = 0;    // seconds, for ordering
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // full resolution, to notice saves within one second

  bool operator==(const SliceFileStamp& o) const {
    return modifiedNs == o.modifiedNs && modified == o.modified && size == o.size && path == o.path;
  }
  bool operator!=(const SliceFileStamp& o) const { return !(*this == o); }
};

// More slices than this in one file are not read.
constexpr size_t kMaxSlices = 4095;
// Configuration files larger than this are not read.
constexpr uint64_t kMaxSliceFileBytes = 64ull * 1024 * 1024;

// Every configuration file of both hosts in every Documents folder: per host folder
// the file in use ("Preferences") first, then its presets in listing order.
std::vector<SliceFileStamp> listSliceFiles();

// Fills composition size, slices, contentHash and presetFile from the XML text. The
// caller sets path, name, isLive and modified first. False when the XML cannot be
// read; the set then has no slices.
bool readSliceSet(std::string_view xml, SliceSet& set);
// The same without the slices' triangles and (u, v), for a caller that makes them in
// instalments (fillSliceGeometry); contentHash does not depend on them.
bool readSliceShapes(std::string_view xml, SliceSet& set);

// The set's name for a path: the file name without its last four characters.
std::string sliceSetName(const std::string& path);
// Whether a path is the host's configuration in use rather than a saved preset.
bool isLiveSlicePath(const std::string& path);
// Path of the preset named by a live file, in the same host folder; empty when the
// name could lead anywhere but a file of that preset folder.
std::string livePresetPath(const std::string& livePath, const std::string& presetFile);

}  // namespace kes
