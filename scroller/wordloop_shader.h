// Sources of the scroll shaders: the full-screen program, which runs the whole layout per
// pixel, and the lean item program, which draws item pieces cut on the CPU. Both share the
// prelude and the item text; fragment texts follow the version line.
#pragma once

#include <string>

namespace kes {

extern const char* const kWordloopVertexSource;
extern const char* const kKesPrelude;
extern const char* const kWordloopItemSource;
extern const char* const kWordloopFragmentSource;
extern const char* const kWordloopItemVertexSource;
extern const char* const kWordloopItemFragmentSource;

// "#version 410 core", the prelude and the fragment text, as the program is built.
inline std::string wordloopFragmentShader() {
  return std::string("#version 410 core\n") + kKesPrelude + kWordloopItemSource +
         kWordloopFragmentSource;
}
inline std::string wordloopItemFragmentShader() {
  return std::string("#version 410 core\n") + kKesPrelude + kWordloopItemSource +
         kWordloopItemFragmentSource;
}

}  // namespace kes
