/*
 * Gives tests an offscreen RGBA8 target and GL state probes. A RenderTarget owns one texture and
 * the framebuffer that draws into it. bind() sends drawing there. read() and pixel() copy its
 * contents back, and the caller's read binding survives the copy. boundTextureUnits() and texel()
 * inspect state and restore the active texture unit.
 */
#include "tests/support/gl_context.h"

namespace kes::test {

RenderTarget::RenderTarget(int width, int height) : width_(width), height_(height) {
  // The texture is allocated with no data. NEAREST filters need no mipmap levels, so the single
  // level 0 is complete and can be attached.
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Unbinding afterwards leaves the default texture and framebuffer bound for the test that
  // follows.
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

RenderTarget::~RenderTarget() {
  glDeleteFramebuffers(1, &fbo_);
  glDeleteTextures(1, &texture_);
}

void RenderTarget::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, width_, height_);
}

std::vector<uint8_t> RenderTarget::read() const {
  // Four bytes per pixel: a 4x2 target needs 32 bytes.
  std::vector<uint8_t> pixels(size_t(width_) * size_t(height_) * 4);
  GLint previous = 0;
  // The previous read binding is saved so the read leaves the caller's framebuffer state as it
  // was.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
  return pixels;
}

uint32_t RenderTarget::pixel(int x, int y) const {
  const auto all = read();
  // Rows are bottom first. For width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
  const uint8_t* p = &all[(size_t(y) * size_t(width_) + size_t(x)) * 4];
  return rgba(p[0], p[1], p[2], p[3]);
}

std::string boundTextureUnits(int highestUnit) {
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  std::string bound;
  for (int unit = 0; unit <= highestUnit; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    // With units 0 and 3 bound, the result is "0 3".
    if (name != 0) bound += (bound.empty() ? "" : " ") + std::to_string(unit);
  }
  glActiveTexture(GLenum(active));
  return bound;
}

uint32_t texel(GLuint texture, int x, int y) {
  GLuint fbo = 0;
  // A throwaway framebuffer makes the texture readable with glReadPixels; it is deleted after one
  // texel.
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  uint8_t p[4] = {};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return rgba(p[0], p[1], p[2], p[3]);
}

}  // namespace kes::test
