// GL for tests: a headless OpenGL 4.1 core context (see tools/headless_gl.h) and a
// small offscreen target to draw into and read back.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/headless_gl.h"

// First line of a GL test: fails the test (never skips it) when no context can be made.
#define KES_REQUIRE_GL() ASSERT_EQ(::kes::tools::makeHeadlessGlCurrent(), std::string())

namespace kes::test {

// An RGBA8 framebuffer of its own; rows read back bottom first, as GL stores them.
class RenderTarget {
 public:
  RenderTarget(int width, int height);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // Binds the framebuffer and sets the viewport to the whole target.
  void bind() const;
  std::vector<uint8_t> read() const;
  // RGBA of one pixel, x from the left, y from the bottom.
  uint32_t pixel(int x, int y) const;

  int width() const { return width_; }
  int height() const { return height_; }
  GLuint framebuffer() const { return fbo_; }
  GLuint texture() const { return texture_; }

 private:
  int width_, height_;
  GLuint fbo_ = 0, texture_ = 0;
};

// Packs RGBA bytes as 0xRRGGBBAA, the way test expectations are written.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | a;
}

// RGBA of one texel of a texture (x from the left, y from the bottom), read through a
// framebuffer of its own.
uint32_t texel(GLuint texture, int x, int y);

// Texture units (0-7) that still have a 2D texture bound; an empty string when none.
std::string boundTextureUnits(int highestUnit = 7);

}  // namespace kes::test
