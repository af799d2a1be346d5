#include "frame/gl_program.h"

#include "frame/log.h"

namespace kes {
namespace {

GLuint compile(GLenum type, const char* source, std::string& log) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  // GL counts the terminator in the size: the full buffer holds 4095 characters.
  char info[4096] = {};
  glGetShaderInfoLog(shader, sizeof info, nullptr, info);
  log += info;
  glDeleteShader(shader);
  return 0;
}

}  // namespace

bool GlProgram::build(const char* vertexSource, const char* fragmentSource, const char* name) {
  release();
  log.clear();
  const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, log);
  if (!vertex) {
    kes::log("Plex9pro shader '%s' failed: %s", name, log.c_str());
    return false;
  }
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, log);
  if (!fragment) {
    glDeleteShader(vertex);
    kes::log("Plex9pro shader '%s' failed: %s", name, log.c_str());
    return false;
  }
  id = glCreateProgram();
  glAttachShader(id, vertex);
  glAttachShader(id, fragment);
  glLinkProgram(id);
  glDetachShader(id, vertex);
  glDetachShader(id, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(id, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return true;
  char info[4096] = {};
  glGetProgramInfoLog(id, sizeof info, nullptr, info);
  log += info;
  kes::log("Plex9pro program '%s' link failed: %s", name, info);
  glDeleteProgram(id);
  id = 0;
  return false;
}

GLint GlProgram::uniform(std::string_view name) {
  const auto hit = uniforms_.find(name);
  if (hit != uniforms_.end()) return hit->second;
  const std::string& key = names_.emplace_back(name);
  const GLint location = id ? glGetUniformLocation(id, key.c_str()) : -1;
  uniforms_.emplace(key, location);
  return location;
}

void GlProgram::release() {
  if (id) glDeleteProgram(id);
  id = 0;
  uniforms_.clear();
  names_.clear();
}

}  // namespace kes
