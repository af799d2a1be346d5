/*
 * Returns the context to a neutral binding state, ending on the host's framebuffer and viewport.
 */
#include "frame/gl_state.h"

namespace kes {

void resetGLState(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height,
                  int highestUnit) {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int unit = highestUnit; unit >= 0; --unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, 0);
    // Samplers bind by plain unit index, while glActiveTexture takes GL_TEXTURE0 plus the unit.
    glBindSampler(GLuint(unit), 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glBlendEquation(GL_FUNC_ADD);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(x, y, width, height);
}

}  // namespace kes
