// A hidden OpenGL 4.1 core context for tools and tests that have no window: EGL
// surfaceless on Linux, a never-shown window with WGL on Windows. GLEW is set up once.
#pragma once

#include <memory>
#include <string>

namespace kes::tools {

// Creates the process's context on first use and makes it current on the calling
// thread. Returns an empty string on success, otherwise what failed.
std::string makeHeadlessGlCurrent();

// One more context, for a host that renders on several threads: each thread draws with a
// context of its own. The process's context above must have been made first (it loads
// the GL entry points). Made on, used on and destroyed on one thread.
class ThreadGlContext {
 public:
  ThreadGlContext();
  ~ThreadGlContext();
  ThreadGlContext(const ThreadGlContext&) = delete;
  ThreadGlContext& operator=(const ThreadGlContext&) = delete;

  // Makes it current on the calling thread; an empty string on success, else what failed.
  std::string makeCurrent();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "GL_VERSION / GL_RENDERER" of the current context, for log lines.
std::string glDescription();

}  // namespace kes::tools
