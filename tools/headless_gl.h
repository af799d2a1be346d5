// A hidden OpenGL 4.1 core context for tools and tests that have no window: EGL
// surfaceless on Linux, a never-shown window with WGL on Windows. GLEW is set up once.
#pragma once

#include <string>

namespace kes::tools {

// Creates the process's context on first use and makes it current on the calling
// thread. Returns an empty string on success, otherwise what failed.
std::string makeHeadlessGlCurrent();

// "GL_VERSION / GL_RENDERER" of the current context, for log lines.
std::string glDescription();

}  // namespace kes::tools
