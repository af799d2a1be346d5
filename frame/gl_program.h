// kes::GlProgram: a linked vertex + fragment program with its build log and a cache of
// uniform locations, so per-frame uniform settings never ask GL by name.
#pragma once

#include <deque>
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
  // Location of an active uniform, -1 when the program has none by that name. GL is
  // asked at most once per name per build.
  GLint uniform(std::string_view name);
  void release();

  std::string log;
  GLuint id = 0;

 private:
  // Keys view into names_, which never moves its strings, so a hit allocates nothing.
  std::unordered_map<std::string_view, GLint> uniforms_;
  std::deque<std::string> names_;
};

}  // namespace kes
