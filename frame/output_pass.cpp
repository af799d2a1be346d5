/*
 * Draws a host texture, or a plain fill, over the current viewport with one shader-generated
 * triangle, and clears that viewport alone. textureMaxUV and textureUVClamp confine sampling to
 * the picture inside a possibly larger host texture, and drawInput feeds their results to the copy
 * program. drawInput leaves unit 0 with no texture or sampler bound and blending off.
 */
#include "frame/output_pass.h"

#include <algorithm>

#include "frame/base.h"
#include "frame/gl.h"

namespace kes {

// Vertex ids 0, 1 and 2 give corners reaching past the viewport, so UVs run from 0 to 1 across the
// visible part without any vertex buffer.
const char* const kCopyVertexSource =
    "#version 410 core\n"
    "out vec2 vUV;\n"
    "void main() {\n"
    "  // One triangle over the whole viewport: (-1,-1), (3,-1), (-1,3).\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  vUV = p * 0.5 + 0.5;\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

// uMode is a float compared at 0.5 and 1.5: 0 samples, 1 writes transparent, 2 writes opaque
// black.
const char* const kCopyFragmentSource =
    "#version 410 core\n"
    "in vec2 vUV;\n"
    "uniform sampler2D uTex;\n"
    "uniform vec2 uMaxUV;\n"
    "uniform vec4 uClampUV;\n"
    "uniform float uMode;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  if (uMode > 1.5) fragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "  else if (uMode > 0.5) fragColor = vec4(0.0);\n"
    "  else fragColor = texture(uTex, clamp(vUV * uMaxUV, uClampUV.xy, uClampUV.zw));\n"
    "}\n";

MaxUV textureMaxUV(const ffgl::FFGLTextureStruct* texture) {
  MaxUV uv;
  if (texture && texture->HardwareWidth != 0 && texture->HardwareHeight != 0) {
    // A 1920 x 1080 picture in a 2048 x 2048 texture gives u = 0.9375 and v = 0.52734375.
    uv.u = std::min(1.0f, float(texture->Width) / float(texture->HardwareWidth));
    uv.v = std::min(1.0f, float(texture->Height) / float(texture->HardwareHeight));
  }
  return uv;
}

UVClamp textureUVClamp(const ffgl::FFGLTextureStruct* texture) {
  UVClamp clamp;
  if (!texture || texture->HardwareWidth == 0 || texture->HardwareHeight == 0) return clamp;
  const MaxUV uv = textureMaxUV(texture);
  // Half a texel: with a hardware width of 2048 this is about 0.000244, so maxU for that picture
  // is about 0.93726.
  const float halfU = 0.5f / float(texture->HardwareWidth);
  const float halfV = 0.5f / float(texture->HardwareHeight);
  clamp.minU = halfU;
  clamp.minV = halfV;
  // A picture narrower than one texel still samples its one texel, not the spare area.
  clamp.maxU = std::max(halfU, uv.u - halfU);
  clamp.maxV = std::max(halfV, uv.v - halfV);
  return clamp;
}

void Base::drawInput(const ffgl::FFGLTextureStruct* texture, float mode) {
  glUseProgram(copyProgram.id);
  const MaxUV uv = textureMaxUV(texture);
  glUniform2f(copyProgram.uniform("uMaxUV"), uv.u, uv.v);
  const UVClamp limit = textureUVClamp(texture);
  glUniform4f(copyProgram.uniform("uClampUV"), limit.minU, limit.minV, limit.maxU, limit.maxV);
  // Without a picture there is nothing to copy: transparent whatever was asked.
  glUniform1f(copyProgram.uniform("uMode"), texture ? mode : 1.0f);
  glUniform1i(copyProgram.uniform("uTex"), 0);
  glActiveTexture(GL_TEXTURE0);
  // Without a texture, unit 0 is bound empty and uMode 1 keeps the shader from reading it.
  glBindTexture(GL_TEXTURE_2D, texture ? texture->Handle : 0);
  hostSampler.bind(0, true);
  // The pass replaces what is there, alpha included.
  glDisable(GL_BLEND);
  triangle.draw();
  hostSampler.bind(0, false);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Base::clearViewport() {
  // Hosts may draw other layers into the same framebuffer around this viewport.
  const GLboolean scissorWasOn = glIsEnabled(GL_SCISSOR_TEST);
  // The host's scissor box, clear color and scissor enable are read here and restored after the
  // clear.
  GLint hostBox[4] = {};
  glGetIntegerv(GL_SCISSOR_BOX, hostBox);
  GLfloat hostClear[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, hostClear);
  glScissor(GLint(currentViewport.x), GLint(currentViewport.y), GLsizei(currentViewport.width),
            GLsizei(currentViewport.height));
  glEnable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(hostClear[0], hostClear[1], hostClear[2], hostClear[3]);
  glScissor(hostBox[0], hostBox[1], hostBox[2], hostBox[3]);
  if (!scissorWasOn) glDisable(GL_SCISSOR_TEST);
}

}  // namespace kes
