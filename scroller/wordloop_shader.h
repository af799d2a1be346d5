// Sources of the scroll shader: the vertex stage (complete), the common prelude of the
// family's fragment shaders and the scroll fragment text, which follow the version line.
#pragma once

#include <string>

namespace kes {

extern const char* const kWordloopVertexSource;
extern const char* const kKesPrelude;
extern const char* const kWordloopFragmentSource;

// "#version 410 core", the prelude and the fragment text, as the program is built.
inline std::string wordloopFragmentShader() {
  return std::string("#version 410 core\n") + kKesPrelude + kWordloopFragmentSource;
}

}  // namespace kes
