// kes::AreaMesh: the areas the scroll shader fills, as one vertex buffer. One area is the
// whole output; with "Each Slice" there is one per selected host slice, placed where the
// slice lies on the composition and mapped so the area's own coordinates follow its corners.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "frame/gl_mesh.h"
#include "frame/gl_texture.h"
#include "slices/slice_set.h"

namespace kes {

class AreaMesh {
 public:
  // Floats per vertex: aPos (2), aUV (2), aSize (2), aIdx (1).
  static constexpr int kFloatsPerVertex = 7;

  // Chooses the slice set for a "Setup" text; null when there is none.
  using SetPicker = std::function<std::shared_ptr<const SliceSet>(std::string_view setup)>;

  // Sets come from the process-wide slice watcher.
  AreaMesh();
  explicit AreaMesh(SetPicker pickSet);

  // Every frame on the render thread; true when the vertices were rebuilt. Rebuilds only
  // when the output size, the mode, the selection text or the chosen set's content changed,
  // or after release(). New vertices reach the GPU a budget of bytes per frame; the
  // areas drawn until then are the previous ones.
  bool update(bool eachSlice, std::string_view slicesText, std::string_view setupText,
              int outputWidth, int outputHeight);
  // One draw call of every area's triangles.
  void draw() const;
  // Bytes per frame new vertices move to the GPU.
  void setUploadBudget(size_t bytes) { uploadBudget_ = bytes; }
  // The vertex stream, for tests that watch the upload.
  const StreamMesh& stream() const { return mesh_; }
  // GL release; the next update rebuilds.
  void release();

  int areaCount() const { return areaCount_; }
  // The one area is the whole output (no slices selected or found).
  bool fullOutput() const { return fullOutput_; }
  // The vertices of the last rebuild (shown once stream() is no longer uploading).
  const std::vector<float>& vertices() const { return vertices_; }

 private:
  void addSlices(const SliceSet& set, std::string_view slicesText, int outputWidth, int outputHeight);
  void addFullOutput(int outputWidth, int outputHeight);

  SetPicker pickSet_;
  StreamMesh mesh_;
  size_t uploadBudget_ = kStreamBytesPerFrame;
  uint64_t inputHash_ = 0;
  int areaCount_ = 0;
  bool fullOutput_ = false;
  std::shared_ptr<const SliceSet> set_;
  std::vector<const Slice*> selection_;
  std::vector<float> vertices_;
};

}  // namespace kes
