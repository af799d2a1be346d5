// Puts the GL state a frame may have touched back to the defaults a host expects when
// control returns to it: no program, vertex array or buffer, no 2D textures or samplers on
// units highestUnit..0 with unit 0 active, blending off (one, zero, add), the given
// framebuffer bound and viewport set.
#pragma once

#include "frame/gl.h"

namespace kes {

void resetGLState(GLuint framebuffer, GLint x, GLint y, GLsizei width, GLsizei height,
                  int highestUnit);

}  // namespace kes
