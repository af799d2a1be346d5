// kes::GlProgram: a linked vertex + fragment program with its build log and a cache of
// uniform locations, so per-frame uniform settings never ask GL by name.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frame/gl.h"

namespace kes {

class GlProgram {
 public:
  // Compiles and links the two complete GLSL sources; `name` only labels log lines.
  // A failure is logged to the host, leaves `id` 0 and `log` holding the messages.
  bool build(const char* vertexSource, const char* fragmentSource, const char* name);
  // As build, but every program built this way from the same name and sources in the
  // same GL context is one GL program: the first builds it, later ones take it, the last
  // release deletes it. Linking is what makes instantiation slow, and hosts create all
  // instances of a plug-in with one context current. Without a context handle it is build.
  bool buildShared(const char* vertexSource, const char* fragmentSource, const char* name);
  // As buildShared, but where the context compiles in the background (parallel shader
  // compilation) this only hands the sources over: ready() tells, without waiting, when
  // the program can draw. Elsewhere the work is done here and ready() is at once true.
  void startShared(const char* vertexSource, const char* fragmentSource, const char* name);
  // The started (or built) program is linked; false while the driver works on it, and
  // after a failure (then failed()). Never waits for the driver where it can tell.
  bool ready();
  bool started() const { return id != 0 || pending_ || failed_; }
  bool failed() const { return failed_; }
  // Location of an active uniform, -1 when the program has none by that name. GL is
  // asked at most once per name per build.
  GLint uniform(std::string_view name);
  // Deletes the program, or lets go of the shared one. Call with the building context
  // current; a shared program is deleted only when its own context is current.
  void release();

  // glLinkProgram calls made by this library so far.
  static int64_t links();

  std::string log;
  GLuint id = 0;

 private:
  // Takes the context's linked program of that name and sources, if still linked (a stale
  // entry is dropped as orphaned); registers this linked program as it.
  bool takeShared(uintptr_t context, const std::string& name, uint64_t sources);
  void share(uintptr_t context, const std::string& name, uint64_t sources);

  // Keys view into names_, which never moves its strings, so a hit allocates nothing.
  std::unordered_map<std::string_view, GLint> uniforms_;
  std::deque<std::string> names_;
  std::shared_ptr<struct SharedProgram> shared_;
  // A program handed to the driver and not yet checked: its shaders, name and share key.
  bool pending_ = false, failed_ = false;
  GLuint pendingProgram_ = 0, pendingVertex_ = 0, pendingFragment_ = 0;
  std::string pendingName_;
  uint64_t pendingSources_ = 0;
  uintptr_t pendingContext_ = 0;
};

// Whether the current context compiles shaders in the background (and has been asked to).
bool parallelShaderCompile();

// The GL context current on the calling thread (EGL, then GLX, or WGL), 0 when none can
// be told.
uintptr_t currentGlContext();

}  // namespace kes
