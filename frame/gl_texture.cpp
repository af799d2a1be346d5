#include "frame/gl_texture.h"

#include <algorithm>
#include <utility>

namespace kes {

void GlTexture::create(GLint w, GLint h, GLint format, GLenum pixelFormat, GLenum pixelType,
                       const void* pixels, bool linear, bool mipmaps, bool clampToEdge) {
  if (id == 0) glGenTextures(1, &id);
  width = w;
  height = h;
  internalFormat = format;
  mipmapped = mipmaps;
  glBindTexture(GL_TEXTURE_2D, id);
  // Rows of any width, the one-byte-per-texel text strip included, have no gaps.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, pixelFormat, pixelType, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const GLint wrap = clampToEdge ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  if (mipmaps) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (pixels) glGenerateMipmap(GL_TEXTURE_2D);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void GlTexture::release() {
  if (id) glDeleteTextures(1, &id);
  id = 0;
  width = 0;
  height = 0;
}

void StreamTexture::begin(GLint width, GLint height, const uint8_t* pixels,
                          std::shared_ptr<const void> owner) {
  staged.release();
  source = nullptr;
  sourceOwner.reset();
  rowsDone = 0;
  uploading = false;
  // Nothing to read from: never hand GL a null source for a sub-image upload.
  if (width <= 0 || height <= 0 || !pixels) return;
  staged.create(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, true, true, true);
  source = pixels;
  sourceOwner = std::move(owner);
  uploading = true;
}

bool StreamTexture::step(size_t budgetBytes) {
  if (!uploading || staged.id == 0) return false;
  const size_t rowBytes = std::max<size_t>(size_t(staged.width) * 4, 1);
  const size_t missing = size_t(staged.height - rowsDone);
  const size_t rows = std::min(std::max<size_t>(budgetBytes / rowBytes, 1), missing);
  glBindTexture(GL_TEXTURE_2D, staged.id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, rowsDone, staged.width, GLsizei(rows), GL_RGBA,
                  GL_UNSIGNED_BYTE, source + rowBytes * size_t(rowsDone));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  rowsDone += GLint(rows);
  if (rowsDone < staged.height) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return false;
  }
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  shown.release();
  shown = staged;
  staged = GlTexture{};
  uploading = false;
  source = nullptr;
  sourceOwner.reset();
  return true;
}

void StreamTexture::replace(const uint8_t* pixels) {
  if (shown.id == 0 || !pixels) return;
  glBindTexture(GL_TEXTURE_2D, shown.id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, shown.width, shown.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void StreamTexture::release() {
  shown.release();
  staged.release();
  uploading = false;
  source = nullptr;
  sourceOwner.reset();
}

void HostSampler::create() {
  if (id) return;
  glGenSamplers(1, &id);
  glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void HostSampler::bind(int unit, bool on) const { glBindSampler(GLuint(unit), on ? id : 0); }

void HostSampler::release() {
  if (id) glDeleteSamplers(1, &id);
  id = 0;
}

}  // namespace kes
