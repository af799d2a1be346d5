#include "scroller/area_mesh.h"

#include <cstring>

#include "runtime/fnv.h"
#include "slices/slice_watcher.h"

namespace kes {
namespace {

uint64_t hashInt32(uint64_t state, int32_t value) {
  uint8_t bytes[4];
  const uint32_t u = uint32_t(value);
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(u >> (8 * i));
  return fnv1aBytes(bytes, 4, state);
}

}  // namespace

bool AreaMesh::update(bool eachSlice, std::string_view slicesText, std::string_view setupText,
                      int outputWidth, int outputHeight) {
  std::shared_ptr<const SliceSet> set;
  if (eachSlice) set = SliceWatcher::instance().pickSet(setupText);

  uint64_t hash = hashInt32(kFnvOffsetBasis, outputWidth);
  hash = hashInt32(hash, outputHeight);
  hash = hashInt32(hash, eachSlice ? 1 : 0);
  if (eachSlice) {
    hash = fnv1a(slicesText, hash);
    const uint64_t content = set ? set->contentHash.load(std::memory_order_acquire) : 0;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(content >> (8 * i));
    hash = fnv1aBytes(bytes, 8, hash);
  }
  if (hash == inputHash_ && mesh_.vertexArray != 0) return false;

  inputHash_ = hash;
  areaCount_ = 0;
  set_ = std::move(set);
  selection_.clear();
  vertices_.clear();
  // Slice areas come with the geometry work; until then every mode fills the output.
  if (areaCount_ == 0) addFullOutput(outputWidth, outputHeight);
  mesh_.upload(vertices_.data(), vertices_.size(), {2, 2, 2, 1});
  return true;
}

void AreaMesh::addFullOutput(int outputWidth, int outputHeight) {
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
