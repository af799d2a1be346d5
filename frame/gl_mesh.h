// kes::GlMesh, a vertex array with one growing vertex buffer; kes::StreamMesh, which fills
// a second one a slice per frame while the first is drawn; and kes::FullscreenTriangle, an
// empty vertex array for draws whose vertex shader makes positions from the index.
// GL objects are released only through release(), with the context current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "frame/gl.h"

namespace kes {

struct GlMesh {
  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0;
  GLsizei vertexCount = 0;
  uint64_t capacity = 0;  // bytes allocated for the vertex buffer; it never shrinks

  // Interleaved floats; `layout` gives the components of each attribute in location order.
  void upload(const float* floats, size_t floatCount, std::initializer_list<int> layout);
  void draw(GLenum mode) const;
  void release();
};

struct StreamMesh {
  GlMesh shown;   // what is drawn
  GlMesh staged;  // being filled; its buffer is kept for the next mesh after a swap
  const float* source = nullptr;  // the caller keeps it unchanged until the upload completes
  size_t floatCount = 0;
  size_t floatsDone = 0;
  bool uploading = false;
  size_t lastStepBytes = 0;  // bytes the last step() handed to GL (0 when idle)

  // Starts uploading a mesh; an unfinished upload is abandoned, `shown` stays.
  void begin(const float* floats, size_t floatCount, std::initializer_list<int> layout);
  // Uploads at most `budgetBytes` of whole vertices (at least one). True in the call that
  // completed the upload and made it the shown mesh.
  bool step(size_t budgetBytes);
  void draw(GLenum mode) const { shown.draw(mode); }
  void release();

 private:
  size_t stride_ = 0;  // floats per vertex
};

struct FullscreenTriangle {
  GLuint vertexArray = 0;

  void create();
  void draw() const;
  void release();
};

}  // namespace kes
