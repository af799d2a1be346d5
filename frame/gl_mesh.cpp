#include "frame/gl_mesh.h"

#include <cstdint>

namespace kes {

void GlMesh::upload(const float* floats, size_t floatCount, std::initializer_list<int> layout) {
  if (vertexArray == 0) {
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &vertexBuffer);
  }
  int stride = 0;
  for (int components : layout) stride += components;
  vertexCount = stride > 0 ? GLsizei(floatCount / size_t(stride)) : 0;
  glBindVertexArray(vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  const uint64_t bytes = uint64_t(floatCount) * sizeof(float);
  if (capacity < bytes) {
    // Half again plus a little, so a mesh that grows slowly is not reallocated each time.
    capacity = bytes * 3 / 2 + 1024;
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity), nullptr, GL_DYNAMIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), floats);
  } else if (bytes > 0) {
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), floats);
  }
  GLuint location = 0;
  int offset = 0;
  for (int components : layout) {
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE,
                          GLsizei(stride * sizeof(float)),
                          reinterpret_cast<const void*>(uintptr_t(offset) * sizeof(float)));
    offset += components;
    ++location;
  }
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GlMesh::draw(GLenum mode) const {
  if (vertexArray == 0 || vertexCount <= 0) return;
  glBindVertexArray(vertexArray);
  glDrawArrays(mode, 0, vertexCount);
  glBindVertexArray(0);
}

void GlMesh::release() {
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
  vertexArray = 0;
  vertexBuffer = 0;
  vertexCount = 0;
  capacity = 0;
}

void FullscreenTriangle::create() {
  if (vertexArray == 0) glGenVertexArrays(1, &vertexArray);
}

void FullscreenTriangle::draw() const {
  if (vertexArray == 0) return;
  glBindVertexArray(vertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

void FullscreenTriangle::release() {
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
  vertexArray = 0;
}

}  // namespace kes
