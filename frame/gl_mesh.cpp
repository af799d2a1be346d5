/*
 * Three kinds of GPU mesh. GlMesh puts interleaved floats in one vertex buffer that only grows.
 * StreamMesh fills its staged GlMesh a slice per step() while the shown one is drawn, then swaps
 * the two, so the old buffer is reused for the next mesh. FullscreenTriangle draws three vertices
 * from an empty vertex array.
 */
#include "frame/gl_mesh.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kes {

namespace {

// Makes the arrays, grows the buffer to hold `bytes` and points the attributes at it;
// leaves the vertex buffer bound.
int prepare(GlMesh& mesh, uint64_t bytes, std::initializer_list<int> layout) {
  // The array and buffer are made together on first use, so vertexArray 0 means the mesh has
  // neither.
  if (mesh.vertexArray == 0) {
    glGenVertexArrays(1, &mesh.vertexArray);
    glGenBuffers(1, &mesh.vertexBuffer);
  }
  int stride = 0;
  for (int components : layout) stride += components;
  glBindVertexArray(mesh.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
  if (mesh.capacity < bytes) {
    // Half again plus a little, so a mesh that grows slowly is not reallocated each time.
    mesh.capacity = bytes * 3 / 2 + 1024;
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.capacity), nullptr, GL_DYNAMIC_DRAW);
  }
  GLuint location = 0;
  int offset = 0;
  // Locations follow layout order and offsets count floats: {3,2} gives stride 5, location 0 at
  // byte 0 and location 1 at byte 12.
  for (int components : layout) {
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE,
                          GLsizei(stride * sizeof(float)),
                          reinterpret_cast<const void*>(uintptr_t(offset) * sizeof(float)));
    offset += components;
    ++location;
  }
  // Unbinding the vertex array leaves GL_ARRAY_BUFFER bound, which the callers' glBufferSubData
  // relies on.
  glBindVertexArray(0);
  return stride;
}

}  // namespace

void GlMesh::upload(const float* floats, size_t floatCount, std::initializer_list<int> layout) {
  const uint64_t bytes = uint64_t(floatCount) * sizeof(float);
  const int stride = prepare(*this, bytes, layout);
  // A trailing partial vertex is not drawn: 11 floats at stride 5 give 2 vertices.
  vertexCount = stride > 0 ? GLsizei(floatCount / size_t(stride)) : 0;
  if (bytes > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), floats);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GlMesh::draw(GLenum mode) const {
  // Nothing is drawn before the first upload or after release.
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

void StreamMesh::begin(const float* floats, size_t count, std::initializer_list<int> layout) {
  source = nullptr;
  floatCount = 0;
  floatsDone = 0;
  uploading = false;
  stride_ = 0;
  for (int components : layout) stride_ += size_t(components > 0 ? components : 0);
  if (!floats || stride_ == 0) return;
  // Rounds down to whole vertices: 11 floats at stride 5 keep 10.
  floatCount = count / stride_ * stride_;
  // Not drawn before the upload completes, so its count waits too.
  staged.vertexCount = 0;
  prepare(staged, uint64_t(floatCount) * sizeof(float), layout);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  source = floats;
  uploading = true;
}

bool StreamMesh::step(size_t budgetBytes) {
  lastStepBytes = 0;
  if (!uploading) return false;
  const size_t vertexBytes = stride_ * sizeof(float);
  // A 100-byte budget at stride 5 (20 bytes) sends 5 vertices, and a budget under one vertex still
  // sends one, but never more than remain.
  const size_t vertices =
      std::min(std::max<size_t>(budgetBytes / vertexBytes, 1), (floatCount - floatsDone) / stride_);
  if (vertices > 0) {
    glBindBuffer(GL_ARRAY_BUFFER, staged.vertexBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(floatsDone * sizeof(float)),
                    GLsizeiptr(vertices * vertexBytes), source + floatsDone);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    floatsDone += vertices * stride_;
    lastStepBytes = vertices * vertexBytes;
  }
  if (floatsDone < floatCount) return false;
  staged.vertexCount = GLsizei(floatCount / stride_);
  // The previously shown buffer becomes the staged one, so the next begin() reuses its capacity.
  std::swap(shown, staged);
  uploading = false;
  source = nullptr;
  return true;
}

void StreamMesh::release() {
  shown.release();
  staged.release();
  source = nullptr;
  floatCount = 0;
  floatsDone = 0;
  uploading = false;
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
