#include "frame/gl_program.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "frame/log.h"
#include "runtime/fnv.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <EGL/egl.h>
#include <dlfcn.h>
#endif

namespace kes {

// One linked program of one context, held by every GlProgram that took it.
struct SharedProgram {
  uintptr_t context = 0;
  GLuint id = 0;
  int holders = 0;
  // What the program looked like when linked: a name in a later context that merely
  // reuses the handle value of a dead one must look the same before it is taken.
  GLint uniforms = 0, attributes = 0;
  // Dropped from the registry as stale: its name may belong to someone else now.
  bool orphaned = false;
};

namespace {

std::atomic<int64_t> linkCount{0};

struct ShareKey {
  uintptr_t context;
  std::string name;
  uint64_t sources;
  bool operator<(const ShareKey& o) const {
    return std::tie(context, sources, name) < std::tie(o.context, o.sources, o.name);
  }
};

struct Registry {
  std::mutex lock;
  std::map<ShareKey, std::shared_ptr<SharedProgram>> programs;
};

Registry& registry() {
  static Registry r;
  return r;
}

void shape(GLuint id, GLint& uniforms, GLint& attributes) {
  glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &uniforms);
  glGetProgramiv(id, GL_ACTIVE_ATTRIBUTES, &attributes);
}

// Whether the entry's program is still the one linked for it in the current context.
bool stillLinked(const SharedProgram& p) {
  if (!glIsProgram(p.id)) return false;
  GLint linked = GL_FALSE;
  glGetProgramiv(p.id, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return false;
  GLint uniforms = -1, attributes = -1;
  shape(p.id, uniforms, attributes);
  return uniforms == p.uniforms && attributes == p.attributes;
}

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
  linkCount.fetch_add(1, std::memory_order_relaxed);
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

bool parallelShaderCompile() {
  static const bool on = [] {
    // Asked once per process: the driver then uses as many threads as it likes.
    if (GLEW_KHR_parallel_shader_compile && glMaxShaderCompilerThreadsKHR) {
      glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
      return true;
    }
    if (GLEW_ARB_parallel_shader_compile && glMaxShaderCompilerThreadsARB) {
      glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
      return true;
    }
    return false;
  }();
  return on;
}

void GlProgram::startShared(const char* vertexSource, const char* fragmentSource,
                            const char* name) {
  release();
  failed_ = false;
  const uintptr_t context = currentGlContext();
  if (!context || !parallelShaderCompile()) {
    failed_ = !buildShared(vertexSource, fragmentSource, name);
    return;
  }
  const uint64_t sources = fnv1a(fragmentSource, fnv1a(vertexSource));
  if (takeShared(context, name, sources)) return;
  // Nothing is asked of the driver that would wait for its compiler.
  pendingVertex_ = glCreateShader(GL_VERTEX_SHADER);
  glShaderSource(pendingVertex_, 1, &vertexSource, nullptr);
  glCompileShader(pendingVertex_);
  pendingFragment_ = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(pendingFragment_, 1, &fragmentSource, nullptr);
  glCompileShader(pendingFragment_);
  pendingProgram_ = glCreateProgram();
  glAttachShader(pendingProgram_, pendingVertex_);
  glAttachShader(pendingProgram_, pendingFragment_);
  glLinkProgram(pendingProgram_);
  linkCount.fetch_add(1, std::memory_order_relaxed);
  pendingName_ = name;
  pendingSources_ = sources;
  pendingContext_ = context;
  pending_ = true;
}

bool GlProgram::ready() {
  if (!pending_) return id != 0;
  GLint done = GL_TRUE;
  glGetProgramiv(pendingProgram_, GL_COMPLETION_STATUS_KHR, &done);
  if (done != GL_TRUE) return false;
  pending_ = false;
  log.clear();
  GLint linked = GL_FALSE;
  glGetProgramiv(pendingProgram_, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char info[4096] = {};
    for (GLuint shader : {pendingVertex_, pendingFragment_}) {
      glGetShaderInfoLog(shader, sizeof info, nullptr, info);
      log += info;
    }
    glGetProgramInfoLog(pendingProgram_, sizeof info, nullptr, info);
    log += info;
    kes::log("Plex9pro program '%s' failed: %s", pendingName_.c_str(), log.c_str());
  }
  glDetachShader(pendingProgram_, pendingVertex_);
  glDetachShader(pendingProgram_, pendingFragment_);
  glDeleteShader(pendingVertex_);
  glDeleteShader(pendingFragment_);
  pendingVertex_ = pendingFragment_ = 0;
  if (linked != GL_TRUE) {
    glDeleteProgram(pendingProgram_);
    pendingProgram_ = 0;
    failed_ = true;
    return false;
  }
  id = pendingProgram_;
  pendingProgram_ = 0;
  share(pendingContext_, pendingName_, pendingSources_);
  return true;
}

GLint GlProgram::uniform(std::string_view name) {
  const auto hit = uniforms_.find(name);
  if (hit != uniforms_.end()) return hit->second;
  const std::string& key = names_.emplace_back(name);
  const GLint location = id ? glGetUniformLocation(id, key.c_str()) : -1;
  uniforms_.emplace(key, location);
  return location;
}

bool GlProgram::buildShared(const char* vertexSource, const char* fragmentSource,
                            const char* name) {
  release();
  const uintptr_t context = currentGlContext();
  if (!context) return build(vertexSource, fragmentSource, name);
  const uint64_t sources = fnv1a(fragmentSource, fnv1a(vertexSource));
  if (takeShared(context, name, sources)) return true;
  // Linking takes long; other contexts' set-ups need not wait for it. This context is
  // current on this thread only, so nobody builds the same key meanwhile.
  if (!build(vertexSource, fragmentSource, name)) return false;
  share(context, name, sources);
  return true;
}

bool GlProgram::takeShared(uintptr_t context, const std::string& name, uint64_t sources) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  const auto hit = r.programs.find(ShareKey{context, name, sources});
  if (hit == r.programs.end()) return false;
  if (!stillLinked(*hit->second)) {
    hit->second->orphaned = true;
    r.programs.erase(hit);
    return false;
  }
  shared_ = hit->second;
  ++shared_->holders;
  id = shared_->id;
  log.clear();
  return true;
}

void GlProgram::share(uintptr_t context, const std::string& name, uint64_t sources) {
  auto made = std::make_shared<SharedProgram>();
  made->context = context;
  made->id = id;
  made->holders = 1;
  shape(id, made->uniforms, made->attributes);
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  // Another instance may have linked the same program meanwhile (in the background): the
  // newer one is shared from now on; the other stays its holders' own.
  r.programs[ShareKey{context, name, sources}] = made;
  shared_ = std::move(made);
}

void GlProgram::release() {
  if (pending_) {
    glDetachShader(pendingProgram_, pendingVertex_);
    glDetachShader(pendingProgram_, pendingFragment_);
    glDeleteShader(pendingVertex_);
    glDeleteShader(pendingFragment_);
    glDeleteProgram(pendingProgram_);
    pendingProgram_ = pendingVertex_ = pendingFragment_ = 0;
    pending_ = false;
  }
  failed_ = false;
  if (shared_) {
    bool last = false;
    {
      const std::lock_guard<std::mutex> hold(registry().lock);
      last = --shared_->holders == 0;
      if (last && !shared_->orphaned) {
        auto& programs = registry().programs;
        for (auto it = programs.begin(); it != programs.end(); ++it) {
          if (it->second == shared_) {
            programs.erase(it);
            break;
          }
        }
      }
    }
    // Another context's name would delete someone else's program there.
    if (last && !shared_->orphaned && currentGlContext() == shared_->context)
      glDeleteProgram(shared_->id);
    shared_.reset();
  } else if (id) {
    glDeleteProgram(id);
  }
  id = 0;
  uniforms_.clear();
  names_.clear();
}

int64_t GlProgram::links() { return linkCount.load(std::memory_order_relaxed); }

uintptr_t currentGlContext() {
#ifdef _WIN32
  return reinterpret_cast<uintptr_t>(wglGetCurrentContext());
#else
  if (const EGLContext egl = eglGetCurrentContext(); egl != EGL_NO_CONTEXT)
    return reinterpret_cast<uintptr_t>(egl);
  // A GLX host: asked only if its library is already loaded into the process.
  using GetContext = void* (*)();
  static const auto glx =
      reinterpret_cast<GetContext>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
  return glx ? reinterpret_cast<uintptr_t>(glx()) : 0;
#endif
}

}  // namespace kes
