// kes::GlMesh, a vertex array with one growing vertex buffer, and kes::FullscreenTriangle,
// an empty vertex array for draws whose vertex shader makes positions from the index.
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

struct FullscreenTriangle {
  GLuint vertexArray = 0;

  void create();
  void draw() const;
  void release();
};

}  // namespace kes
