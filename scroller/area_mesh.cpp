/*
 * Builds triangles covering each chosen slice area, or the whole output when no area results.
 * update hashes the output size, the each-slice flag, the slice text and the picked set's content
 * hash. With an unchanged hash and a mesh shown or uploading, it only steps mesh_ with
 * uploadBudget_. Otherwise it rebuilds vertices_ and restarts mesh_ with 2, 2, 2 and 1 floats per
 * vertex: position, texture coordinate, area size in output pixels and area number. The set picker
 * defaults to SliceWatcher's.
 */
#include "scroller/area_mesh.h"

#include <cmath>
#include <utility>

#include "runtime/fnv.h"
#include "slices/slice_watcher.h"

namespace kes {
namespace {

uint64_t hashInt32(uint64_t state, int32_t value) {
  uint8_t bytes[4];
  const uint32_t u = uint32_t(value);
  // Writes the bytes low first, so the hash does not depend on the machine's byte order.
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(u >> (8 * i));
  return fnv1aBytes(bytes, 4, state);
}

}  // namespace

AreaMesh::AreaMesh()
    : pickSet_([](std::string_view setup) { return SliceWatcher::instance().pickSet(setup); }) {}

AreaMesh::AreaMesh(SetPicker pickSet) : pickSet_(std::move(pickSet)) {}

bool AreaMesh::update(bool eachSlice, std::string_view slicesText, std::string_view setupText,
                      int outputWidth, int outputHeight) {
  std::shared_ptr<const SliceSet> set;
  if (eachSlice) set = pickSet_(setupText);

  uint64_t hash = hashInt32(kFnvOffsetBasis, outputWidth);
  hash = hashInt32(hash, outputHeight);
  hash = hashInt32(hash, eachSlice ? 1 : 0);
  if (eachSlice) {
    hash = fnv1a(slicesText, hash);
    // A missing set hashes as 0, so a set that arrives later changes the hash and forces a
    // rebuild.
    const uint64_t content = set ? set->contentHash.load(std::memory_order_acquire) : 0;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(content >> (8 * i));
    hash = fnv1aBytes(bytes, 8, hash);
  }
  // Equal inputs still rebuild when no mesh is shown and none is uploading.
  if (hash == inputHash_ && (mesh_.shown.vertexArray != 0 || mesh_.uploading)) {
    mesh_.step(uploadBudget_);
    return false;
  }

  inputHash_ = hash;
  areaCount_ = 0;
  set_ = std::move(set);
  selection_.clear();
  vertices_.clear();
  if (set_) addSlices(*set_, slicesText, outputWidth, outputHeight);
  // No area means that each-slice is off, no set came back, or every selected slice was skipped.
  fullOutput_ = areaCount_ == 0;
  if (fullOutput_) addFullOutput(outputWidth, outputHeight);
  mesh_.begin(vertices_.data(), vertices_.size(), {2, 2, 2, 1});
  mesh_.step(uploadBudget_);
  return true;
}

// The composition is stretched over the whole output: a slice on the composition's left
// half covers the output's left half whatever the output's size.
void AreaMesh::addSlices(const SliceSet& set, std::string_view slicesText, int outputWidth, int outputHeight) {
  selection_ = selectSlices(set, slicesText);
  // A 1920x1080 composition on a 3840x2160 output gives sx = sy = 2, so a slice edge of 100 units
  // becomes 200 pixels.
  const double sx = outputWidth / set.compositionWidth;
  const double sy = outputHeight / set.compositionHeight;
  size_t corners = 6;  // room for the full-output area as well
  for (const Slice* slice : selection_) corners += slice->triangles.size() * 3;
  vertices_.reserve(corners * kFloatsPerVertex);

  for (const Slice* slice : selection_) {
    // Geometry made by the reader; a slice without it has nothing to draw.
    if (slice->outlineUV.size() != slice->outline.size()) continue;
    const auto& c = slice->corners;
    // Measured along the slice's own edges from corner 0, so a rotated slice keeps its true size.
    const double width = std::hypot((c[1].x - c[0].x) * sx, (c[1].y - c[0].y) * sy);
    const double height = std::hypot((c[3].x - c[0].x) * sx, (c[3].y - c[0].y) * sy);
    // Thinner than a pixel: nothing would be seen, and it takes no area number.
    if (!(width >= 1) || !(height >= 1)) continue;
    for (const auto& triangle : slice->triangles) {
      for (uint32_t i : triangle) {
        // x from 0 to compositionWidth maps to -1..1, so q.x at a quarter of the width gives -0.5.
        const SlicePoint& q = slice->outline[i];
        const SlicePoint& uv = slice->outlineUV[i];
        // v runs down from the top edge; the shader's v runs up.
        const float v[kFloatsPerVertex] = {float(2 * q.x / set.compositionWidth - 1),
                                           float(1 - 2 * q.y / set.compositionHeight),
                                           float(uv.x),
                                           float(1 - uv.y),
                                           float(width),
                                           float(height),
                                           float(areaCount_)};
        vertices_.insert(vertices_.end(), v, v + kFloatsPerVertex);
      }
    }
    // Skipped slices take no number, so area numbers run 0, 1, 2 and so on without gaps.
    ++areaCount_;
  }
}

void AreaMesh::addFullOutput(int outputWidth, int outputHeight) {
  // Two triangles cover clip space. Texture coordinates follow the position, so (-1,-1) gives
  // (0,0).
  static const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : corners) {
    const float v[kFloatsPerVertex] = {c[0], c[1], c[0] * 0.5f + 0.5f, c[1] * 0.5f + 0.5f,
                                       float(outputWidth), float(outputHeight), 0.0f};
    vertices_.insert(vertices_.end(), v, v + kFloatsPerVertex);
  }
  areaCount_ = 1;
}

void AreaMesh::draw() const { mesh_.draw(GL_TRIANGLES); }

void AreaMesh::release() {
  mesh_.release();
  set_.reset();
  selection_.clear();
}

}  // namespace kes
