/*
 * Hosts one FFGL plug-in library for testing. It loads the library, reads its parameter table,
 * instantiates it against an offscreen RGBA texture framebuffer, feeds frames with an optional
 * input texture and reads each result back as a top-down Picture. Before each plug-in call the GL
 * error queue is drained, and after it GL state is compared with host defaults, the expected
 * framebuffer and the host viewport, with any difference added to stateFaults_. Calls go load,
 * optional placeLayer, instantiate, then setInput, setParam and renderFrame; unload undoes them in
 * reverse. PNG I/O, a test pattern and a probe-based count of live GL objects support the tests.
 */
#include "tools/ffgl_host.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include "runtime/platform.h"
#else
#include <dlfcn.h>
#endif

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kes::tools {
namespace {

using namespace kes::ffgl;

// FFMixed carries 32-bit values in the low bits of its pointer member. uintArg and low pack and
// unpack them, and lowFloat reinterprets those bits as a float with no numeric conversion.
FFMixed uintArg(uint32_t v) {
  FFMixed m;
  m.PointerValue = reinterpret_cast<void*>(uintptr_t(v));
  return m;
}
FFMixed ptrArg(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}
uint32_t low(FFMixed m) { return uint32_t(uintptr_t(m.PointerValue)); }
float lowFloat(FFMixed m) {
  const uint32_t bits = low(m);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
// Only the low 32 bits are compared with FF_FAIL, whether the result is a code or a pointer.
bool failed(FFMixed m) { return low(m) == FF_FAIL; }

// Plug-ins may log from any thread, and hosts may draw on several.
std::mutex logMutex;

// Passed to the plug-in through its SetLogCallback export. Each line is kept in logLines() and
// echoed to stdout, with a null line treated as empty.
void KES_FFGL_CALL hostLog(const char* line) {
  std::lock_guard<std::mutex> lock(logMutex);
  FfglHost::logLines().emplace_back(line ? line : "");
  std::printf("plugin: %s\n", line ? line : "");
  std::fflush(stdout);
}

// Returns null on failure and puts the loader's message in error. On Windows the UTF-8 path is
// widened first.
void* openLibrary(const std::string& path, std::string& error) {
#ifdef _WIN32
  HMODULE module = LoadLibraryW(kes::platform::wideFromUtf8(path).c_str());
  if (!module) error = "LoadLibrary failed, error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
#else
  // RTLD_NOW resolves every symbol here, so missing imports fail at load. RTLD_LOCAL keeps the
  // library's symbols out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) error = dlerror();
  return handle;
#endif
}

void closeLibrary(void* library) {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

void* symbol(void* library, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

}  // namespace

// Tells whether the library is still mapped, without keeping a reference. RTLD_NOLOAD never loads
// it and the reference it takes is dropped at once; the Windows flag leaves the reference count
// unchanged.
bool libraryLoaded(const std::string& path) {
#ifdef _WIN32
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          kes::platform::wideFromUtf8(path).c_str(), &module))
    return false;
  return module != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
#endif
}

bool readPng(const std::string& path, Picture& picture, std::string& error) {
  int w = 0, h = 0, channels = 0;
  // Requesting four channels makes stb_image expand any PNG to RGBA, so rgba always holds w*h*4
  // bytes.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!data) {
    error = std::string("cannot read '") + path + "': " + stbi_failure_reason();
    return false;
  }
  picture.width = w;
  picture.height = h;
  picture.rgba.assign(data, data + size_t(w) * size_t(h) * 4);
  stbi_image_free(data);
  return true;
}

bool writePng(const std::string& path, const Picture& picture) {
  return stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                        picture.width * 4) != 0;
}

// Red rises left to right and green top to bottom. Blue is 255 on a 16-pixel grid, otherwise 40 or
// 160 by quadrant. In 64x64, pixel (20,40) has x in the left half but y in the lower half, so it
// gets 160.
Picture testPattern(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const bool grid = x % 16 == 0 || y % 16 == 0;
      px[0] = uint8_t(width > 1 ? x * 255 / (width - 1) : 0);
      px[1] = uint8_t(height > 1 ? y * 255 / (height - 1) : 0);
      px[2] = grid ? 255 : ((x < width / 2) == (y < height / 2) ? 40 : 160);
      px[3] = 255;
    }
  return p;
}

// Returns the queued errors joined with "; ", or an empty string when there are none. It is also
// called only to empty the queue, so later checks see new errors only.
std::string pendingGlErrors() {
  std::string errors;
  // Bounded: a context that is lost keeps answering with an error.
  for (int i = 0; i < 64; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    char text[32];
    std::snprintf(text, sizeof text, "GL error 0x%04X", unsigned(error));
    errors += std::string(errors.empty() ? "" : "; ") + text;
  }
  return errors;
}

const char* GlObjects::kindName(int kind) {
  static const char* const names[kKinds] = {"textures", "buffers", "programs",
                                            "shaders", "samplers", "vertex arrays",
                                            "framebuffers", "renderbuffers"};
  // An index outside 0..kKinds-1 gives "?".
  return kind >= 0 && kind < kKinds ? names[kind] : "?";
}

bool GlObjects::operator==(const GlObjects& o) const {
  return std::equal(std::begin(count), std::end(count), std::begin(o.count));
}

std::string GlObjects::text() const {
  std::string s;
  for (int k = 0; k < kKinds; ++k)
    s += std::string(k ? ", " : "") + kindName(k) + " " + std::to_string(count[k]);
  return s;
}

// Counts live objects of each kind by asking glIs* about names starting at 1. Each kind is probed
// up to kGap names past the name a fresh allocation would get, and each live name found pushes the
// end to kGap past itself.
GlObjects liveGlObjects() {
  using Is = GLboolean (*)(GLuint);
  // A name made and deleted at once: where the driver would hand out the next one.
  const auto fresh = [](int kind) -> GLuint {
    GLuint name = 0;
    switch (kind) {
      case GlObjects::kTextures: glGenTextures(1, &name); glDeleteTextures(1, &name); break;
      case GlObjects::kBuffers: glGenBuffers(1, &name); glDeleteBuffers(1, &name); break;
      case GlObjects::kPrograms:
        name = glCreateProgram();
        glDeleteProgram(name);
        break;
      case GlObjects::kShaders:
        name = glCreateShader(GL_VERTEX_SHADER);
        glDeleteShader(name);
        break;
      case GlObjects::kSamplers: glGenSamplers(1, &name); glDeleteSamplers(1, &name); break;
      case GlObjects::kVertexArrays:
        glGenVertexArrays(1, &name);
        glDeleteVertexArrays(1, &name);
        break;
      case GlObjects::kFramebuffers:
        glGenFramebuffers(1, &name);
        glDeleteFramebuffers(1, &name);
        break;
      case GlObjects::kRenderbuffers:
        glGenRenderbuffers(1, &name);
        glDeleteRenderbuffers(1, &name);
        break;
    }
    return name;
  };
  const Is is[GlObjects::kKinds] = {
      [](GLuint n) { return glIsTexture(n); },     [](GLuint n) { return glIsBuffer(n); },
      [](GLuint n) { return glIsProgram(n); },     [](GLuint n) { return glIsShader(n); },
      [](GLuint n) { return glIsSampler(n); },     [](GLuint n) { return glIsVertexArray(n); },
      [](GLuint n) { return glIsFramebuffer(n); }, [](GLuint n) { return glIsRenderbuffer(n); }};
  // Past the last live name this many free ones in a row end the search.
  constexpr GLuint kGap = 4096;
  GlObjects objects;
  for (int k = 0; k < GlObjects::kKinds; ++k) {
    // Example: if a fresh texture would be 7, names 1..4102 are probed, and a live texture at 4000
    // stretches the end to 8096.
    GLuint end = fresh(k) + kGap;
    for (GLuint name = 1; name < end; ++name)
      if (is[k](name)) {
        ++objects.count[k];
        end = std::max(end, name + kGap);
      }
  }
  return objects;
}

// Adds a check that all four viewport values match to the single-argument checks.
std::string glStateViolations(uint32_t expectedFramebuffer, const int expectedViewport[4]) {
  std::string faults = glStateViolations(expectedFramebuffer);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[0] != expectedViewport[0] || viewport[1] != expectedViewport[1] ||
      viewport[2] != expectedViewport[2] || viewport[3] != expectedViewport[3])
    faults += std::string(faults.empty() ? "" : "; ") + "viewport is " +
              std::to_string(viewport[0]) + "," + std::to_string(viewport[1]) + " " +
              std::to_string(viewport[2]) + "x" + std::to_string(viewport[3]);
  return faults;
}

// Compares GL state with the state a plug-in must leave after each call: no program or buffers
// bound, unit 0 active, default face and blend settings, blend, cull, depth and scissor tests off,
// full colour and depth masks, fill polygon mode, and the given framebuffer for draw and read.
// Returns the differences joined with "; ", or empty when all match.
std::string glStateViolations(uint32_t expectedFramebuffer) {
  std::string faults;
  auto expectInt = [&](GLenum what, GLint expected, const char* name) {
    // Seeding value with the expected result means a query that writes nothing reports no fault.
    GLint value = expected;
    glGetIntegerv(what, &value);
    if (value != expected)
      faults += std::string(faults.empty() ? "" : "; ") + name + " is " + std::to_string(value);
  };
  auto expectOff = [&](GLenum cap, const char* name) {
    if (glIsEnabled(cap)) faults += std::string(faults.empty() ? "" : "; ") + name + " enabled";
  };
  expectInt(GL_CURRENT_PROGRAM, 0, "program");
  expectInt(GL_ACTIVE_TEXTURE, GL_TEXTURE0, "active texture unit");
  expectInt(GL_VERTEX_ARRAY_BINDING, 0, "vertex array");
  expectInt(GL_ARRAY_BUFFER_BINDING, 0, "array buffer");
  expectInt(GL_ELEMENT_ARRAY_BUFFER_BINDING, 0, "element array buffer");
  expectInt(GL_UNIFORM_BUFFER_BINDING, 0, "uniform buffer");
  expectInt(GL_PIXEL_PACK_BUFFER_BINDING, 0, "pixel pack buffer");
  expectInt(GL_PIXEL_UNPACK_BUFFER_BINDING, 0, "pixel unpack buffer");
  expectInt(GL_DRAW_INDIRECT_BUFFER_BINDING, 0, "draw indirect buffer");
  expectInt(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 0, "transform feedback buffer");
  expectInt(GL_FRONT_FACE, GL_CCW, "front face");
  expectOff(GL_CULL_FACE, "cull face");
  expectOff(GL_BLEND, "blend");
  expectInt(GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation");
  expectInt(GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation alpha");
  expectInt(GL_BLEND_SRC_RGB, GL_ONE, "blend source");
  expectInt(GL_BLEND_SRC_ALPHA, GL_ONE, "blend source alpha");
  expectInt(GL_BLEND_DST_RGB, GL_ZERO, "blend destination");
  expectInt(GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination alpha");
  expectOff(GL_DEPTH_TEST, "depth test");
  expectOff(GL_SCISSOR_TEST, "scissor test");
  expectInt(GL_DEPTH_WRITEMASK, GL_TRUE, "depth mask");
  expectInt(GL_DEPTH_FUNC, GL_LESS, "depth function");
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3])
    faults += std::string(faults.empty() ? "" : "; ") + "colour mask";
  GLint polygon[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, polygon);
  if (polygon[0] != GL_FILL) faults += std::string(faults.empty() ? "" : "; ") + "polygon mode";
  expectInt(GL_FRAMEBUFFER_BINDING, GLint(expectedFramebuffer), "framebuffer");
  expectInt(GL_READ_FRAMEBUFFER_BINDING, GLint(expectedFramebuffer), "read framebuffer");

  // Every unit the plug-in can reach, not only the ones a state reset usually covers.
  GLint units = 16;
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
  const struct {
    GLenum binding;
    const char* name;
  } targets[] = {{GL_TEXTURE_BINDING_2D, "2D"},
                 {GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
                 {GL_TEXTURE_BINDING_3D, "3D"},
                 {GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
                 {GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
                 {GL_TEXTURE_BINDING_BUFFER, "buffer"}};
  // The loop switches units, so the active unit is saved here and restored at the end, leaving the
  // checked state as found.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (GLint unit = 0; unit < units; ++unit) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    GLint sampler = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    if (sampler != 0)
      faults += std::string(faults.empty() ? "" : "; ") + "sampler on unit " + std::to_string(unit);
    for (const auto& t : targets) {
      GLint name = 0;
      glGetIntegerv(t.binding, &name);
      if (name != 0)
        faults += std::string(faults.empty() ? "" : "; ") + t.name + " texture on unit " +
                  std::to_string(unit);
    }
  }
  glActiveTexture(GLenum(active));
  return faults;
}

// A function-local static, so all hosts share one list. hostLog appends to it while holding
// logMutex.
std::vector<std::string>& FfglHost::logLines() {
  static std::vector<std::string> lines;
  return lines;
}

FfglHost::FfglHost() = default;

FfglHost::~FfglHost() { unload(); }

// plugMain_ must be set, which holds only between a successful load and unload.
FFMixed FfglHost::call(uint32_t code, FFMixed input, void* instance) {
  return plugMain_(code, input, instance);
}

// Unloads any earlier plug-in. Then it opens the library, finds plugMain, hooks logging,
// initialises, and reads info, extended info, the minimum input count and the parameter table. A
// failure after the library opens returns false without unloading, so the library stays open until
// the next load, unload or destruction.
bool FfglHost::load(const std::string& path, std::string& error) {
  unload();
  library_ = openLibrary(path, error);
  if (!library_) return false;
  plugMain_ = reinterpret_cast<decltype(plugMain_)>(symbol(library_, "plugMain"));
  if (!plugMain_) {
    error = "no plugMain export";
    return false;
  }
  using SetLog = void(KES_FFGL_CALL*)(PFNLog);
  if (auto setLog = reinterpret_cast<SetLog>(symbol(library_, "SetLogCallback"))) setLog(hostLog);

  if (low(call(FF_INITIALISE_V2, uintArg(0), nullptr)) != FF_SUCCESS) {
    error = "initialise (34) failed";
    return false;
  }
  const auto* info = static_cast<const PluginInfoStruct*>(call(FF_GET_INFO, uintArg(0), nullptr).PointerValue);
  if (!info || failed(ptrArg(info))) {
    error = "no plug-in information";
    return false;
  }
  // info_ is a copy, while extended_ keeps the plug-in's own pointer and is reset to null by
  // unload.
  info_ = *info;
  extended_ = static_cast<const PluginExtendedInfoStruct*>(
      call(FF_GET_EXTENDED_INFO, uintArg(0), nullptr).PointerValue);

  const uint32_t minimum = low(call(FF_GET_PLUGIN_CAPS, uintArg(FF_CAP_MINIMUM_INPUT_FRAMES), nullptr));
  // FF_FAIL is taken as no minimum, that is 0 inputs.
  minimumInputs_ = minimum == FF_FAIL ? 0 : int(minimum);

  params_.clear();
  const uint32_t count = low(call(FF_GET_NUM_PARAMETERS, uintArg(0), nullptr));
  if (count == FF_FAIL) {
    error = "no parameter count";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    HostParam p;
    p.index = i;
    const char* name = static_cast<const char*>(call(FF_GET_PARAMETER_NAME, uintArg(i), nullptr).PointerValue);
    // A 16-byte field: a name of exactly 16 characters has no terminator.
    size_t length = 0;
    while (name && length < 16 && name[length] != '\0') ++length;
    p.name.assign(name ? name : "", length);
    p.type = low(call(FF_GET_PARAMETER_TYPE, uintArg(i), nullptr));
    const FFMixed def = call(FF_GET_PARAMETER_DEFAULT, uintArg(i), nullptr);
    // A text parameter's default is a string pointer; for other types it is float bits in the low
    // word.
    if (isTextType(p.type)) {
      p.defaultText = def.PointerValue && !failed(def) ? static_cast<const char*>(def.PointerValue) : "";
    } else {
      p.defaultValue = lowFloat(def);
    }
    // Starts at 0..1, which stays the range when the plug-in does not answer FF_SUCCESS.
    GetRangeStruct range{i, {0, 1}};
    if (low(call(FF_GET_RANGE, ptrArg(&range), nullptr)) == FF_SUCCESS) {
      p.minValue = range.range.min;
      p.maxValue = range.range.max;
    }
    if (p.type == FF_TYPE_OPTION) {
      const uint32_t elements = low(call(FF_GET_NUM_PARAMETER_ELEMENTS, uintArg(i), nullptr));
      // A failed element count leaves no options. options and optionValues grow together, so they
      // stay index-aligned.
      for (uint32_t e = 0; elements != FF_FAIL && e < elements; ++e) {
        GetParameterElementNameStruct element{i, e};
        const char* label = static_cast<const char*>(
            call(FF_GET_PARAMETER_ELEMENT_NAME, ptrArg(&element), nullptr).PointerValue);
        p.options.emplace_back(label ? label : "");
        p.optionValues.push_back(lowFloat(call(FF_GET_PARAMETER_ELEMENT_VALUE, ptrArg(&element), nullptr)));
      }
    }
    if (p.type == FF_TYPE_FILE) {
      const uint32_t n = low(call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, uintArg(i), nullptr));
      for (uint32_t e = 0; n != FF_FAIL && e < n; ++e) {
        GetFileParameterExtensionStruct ext{i, e};
        const char* text = static_cast<const char*>(
            call(FF_GET_FILE_PARAMETER_EXTENSION, ptrArg(&ext), nullptr).PointerValue);
        p.extensions.emplace_back(text ? text : "");
      }
    }
    char group[256] = {};
    // The buffer is zeroed and its size is passed one short, so a reply that fills the space still
    // ends in a terminator.
    GetStringStruct request{i, {group, sizeof group - 1}};
    if (low(call(FF_GET_PARAM_GROUP, ptrArg(&request), nullptr)) == FF_SUCCESS) p.group = group;
    params_.push_back(std::move(p));
  }
  return true;
}

// Exact-match search. Load stores each parameter at the vector position equal to its index, so
// setParam can use the returned index as a position. Returns -1 when no name matches.
int FfglHost::findParam(const std::string& name) const {
  for (const auto& p : params_)
    if (p.name == name) return int(p.index);
  return -1;
}

// Any instance and target are dropped and a new target is built before the call, so placeLayer
// must come first to take effect. The target's framebuffer is unbound during the call, so state is
// checked against framebuffer 0.
bool FfglHost::instantiate(int width, int height, std::string& error) {
  if (!plugMain_) {
    error = "no plug-in loaded";
    return false;
  }
  deinstantiate();
  makeTarget(width, height);

  // The host's viewport is set once; a plug-in must hand it back as it found it.
  glViewport(layerX_, layerY_, width, height);
  // Discards errors from the host's own setup so checkState blames only the plug-in.
  pendingGlErrors();
  FFGLViewportStruct viewport{uint32_t(layerX_), uint32_t(layerY_), uint32_t(width), uint32_t(height)};
  const FFMixed result = call(FF_INSTANTIATE_GL, ptrArg(&viewport), nullptr);
  const int hostViewport[4] = {layerX_, layerY_, width, height};
  // Runs before the result is tested, so faults are recorded even for a failed instantiation.
  checkState("instantiate GL (18)", 0, hostViewport);
  if (failed(result) || !result.PointerValue) {
    error = "instantiate GL (18) failed";
    return false;
  }
  instance_ = result.PointerValue;
  return true;
}

// Sets the framebuffer size and layer offset used by the next makeTarget, with negative values
// made 0. Example: placed 100x100, layer at (80,0) and a 64x64 plug-in give a 144x100 target.
void FfglHost::placeLayer(int framebufferWidth, int framebufferHeight, int x, int y) {
  placedWidth_ = std::max(framebufferWidth, 0);
  placedHeight_ = std::max(framebufferHeight, 0);
  layerX_ = std::max(x, 0);
  layerY_ = std::max(y, 0);
}

void FfglHost::makeTarget(int width, int height) {
  dropTarget();
  width_ = width;
  height_ = height;
  targetWidth_ = std::max(placedWidth_, layerX_ + width);
  targetHeight_ = std::max(placedHeight_, layerY_ + height);
  glGenTextures(1, &target_);
  glBindTexture(GL_TEXTURE_2D, target_);
  // Storage is left undefined here; fillTarget gives it contents before each frame.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, targetWidth_, targetHeight_, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The clear branch acts on whatever framebuffer is bound, so renderFrame binds fbo_ first. An
// underlay whose size differs from the target in any way is ignored, and the target is cleared to
// transparent black.
void FfglHost::fillTarget() {
  if (underlay_.width != targetWidth_ || underlay_.height != targetHeight_) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  glBindTexture(GL_TEXTURE_2D, target_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL rows start at the bottom; pictures at the top.
  for (int y = 0; y < targetHeight_; ++y)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, targetHeight_ - 1 - y, targetWidth_, 1, GL_RGBA,
                    GL_UNSIGNED_BYTE, &underlay_.rgba[size_t(y) * size_t(targetWidth_) * 4]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void FfglHost::dropTarget() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (target_) glDeleteTextures(1, &target_);
  // Zeroing both names makes a repeated call do nothing.
  fbo_ = target_ = 0;
}

bool FfglHost::resize(int width, int height) {
  // Needs a live instance and a positive size. The target is rebuilt, so earlier contents are
  // lost.
  if (!instance_ || width <= 0 || height <= 0) return false;
  makeTarget(width, height);
  // The host's viewport follows its output; plug-ins hand the new one back after a frame.
  glViewport(layerX_, layerY_, width, height);
  FFGLViewportStruct viewport{uint32_t(layerX_), uint32_t(layerY_), uint32_t(width), uint32_t(height)};
  return low(call(FF_RESIZE, ptrArg(&viewport), instance_)) == FF_SUCCESS;
}

bool FfglHost::setFloat(uint32_t index, float value) {
  SetParameterStruct set{};
  set.ParameterNumber = index;
  // The float's bits go into the union's storage, the same layout lowFloat reads back.
  std::memcpy(&set.NewParameterValue, &value, sizeof value);
  return low(call(FF_SET_PARAMETER, ptrArg(&set), instance_)) == FF_SUCCESS;
}

bool FfglHost::setText(uint32_t index, const char* value) {
  SetParameterStruct set{};
  set.ParameterNumber = index;
  set.NewParameterValue.PointerValue = const_cast<char*>(value);
  return low(call(FF_SET_PARAMETER, ptrArg(&set), instance_)) == FF_SUCCESS;
}

std::string FfglHost::display(uint32_t index) {
  const FFMixed m = call(FF_GET_PARAMETER_DISPLAY, uintArg(index), instance_);
  // An empty string means the plug-in returned null or FF_FAIL; otherwise the text is copied into
  // the result.
  if (!m.PointerValue || failed(m)) return {};
  return static_cast<const char*>(m.PointerValue);
}

// Text parameters take value as given. Others first match value against option labels, with the
// last match winning, then fall back to strtof, which must use the whole string: "0.5" sets 0.5,
// while "0.5x" and "" are rejected.
bool FfglHost::setParam(const std::string& name, const std::string& value, std::string& error) {
  const int index = findParam(name);
  if (index < 0) {
    error = "no parameter named '" + name + "'";
    return false;
  }
  const HostParam& p = params_[size_t(index)];
  bool ok = false;
  if (isTextType(p.type)) {
    ok = setText(p.index, value.c_str());
  } else {
    float number = 0;
    bool found = false;
    for (size_t i = 0; i < p.options.size(); ++i)
      if (p.options[i] == value) {
        number = p.optionValues[i];
        found = true;
      }
    if (!found) {
      char* end = nullptr;
      number = std::strtof(value.c_str(), &end);
      if (value.empty() || *end != '\0') {
        error = "'" + value + "' is neither a number nor a label of '" + name + "'";
        return false;
      }
    }
    ok = setFloat(p.index, number);
  }
  // One message covers every refusal, for text and numbers alike.
  if (!ok) error = "the plug-in refused " + name + " = " + value;
  return ok;
}

// Deletes any earlier input first. An empty picture leaves no input and succeeds, and a non-empty
// one is refused when isSource() holds. The texture is at least the picture's size; the picture
// fills its low corner in GL terms and the rest is magenta. inputInfo_ records both sizes and the
// texture name.
bool FfglHost::setInput(const Picture& picture, int hardwareWidth, int hardwareHeight) {
  if (input_) glDeleteTextures(1, &input_);
  input_ = 0;
  inputInfo_ = {};
  if (picture.width <= 0 || picture.height <= 0) return true;
  if (isSource()) return false;
  if (hardwareWidth < picture.width) hardwareWidth = picture.width;
  if (hardwareHeight < picture.height) hardwareHeight = picture.height;
  glGenTextures(1, &input_);
  glBindTexture(GL_TEXTURE_2D, input_);
  // The spare area is loud magenta, so a plug-in that shows it is easy to see.
  std::vector<uint8_t> spare(size_t(hardwareWidth) * size_t(hardwareHeight) * 4);
  for (size_t i = 0; i < spare.size(); i += 4) {
    spare[i] = 255;
    spare[i + 1] = 0;
    spare[i + 2] = 255;
    spare[i + 3] = 255;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hardwareWidth, hardwareHeight, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, spare.data());
  // GL textures start at the bottom row; pictures at the top.
  for (int y = 0; y < picture.height; ++y)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, picture.height - 1 - y, picture.width, 1, GL_RGBA,
                    GL_UNSIGNED_BYTE, &picture.rgba[size_t(y) * size_t(picture.width) * 4]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  inputInfo_ = {uint32_t(picture.width), uint32_t(picture.height), uint32_t(hardwareWidth),
                uint32_t(hardwareHeight), input_};
  return true;
}

// Binds the target, sets the viewport, lays down the underlay and sets a host scissor box. It then
// calls process with at most one input, checks state against fbo_ and the scissor box, and reads
// the whole target back. The read happens even when the call fails, so output shows what was
// drawn.
bool FfglHost::renderFrame(Picture& output, std::string& error) {
  if (!instance_) {
    error = "no instance";
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // Hosts that share one context between layers set each layer's viewport for its frame.
  glViewport(layerX_, layerY_, width_, height_);
  fillTarget();
  // A box of the host's own, unlike any viewport: it must survive the frame.
  const GLint hostScissor[4] = {3, 5, 7, 11};
  glScissor(hostScissor[0], hostScissor[1], hostScissor[2], hostScissor[3]);
  FFGLTextureStruct* inputs[1] = {&inputInfo_};
  ProcessOpenGLStruct frame{};
  frame.numInputTextures = input_ ? 1 : 0;
  frame.inputTextures = input_ ? inputs : nullptr;
  frame.HostFBO = fbo_;
  pendingGlErrors();
  const FFMixed result = call(FF_PROCESS_OPENGL, ptrArg(&frame), instance_);
  const int hostViewport[4] = {layerX_, layerY_, width_, height_};
  checkState("process OpenGL (17)", fbo_, hostViewport);
  GLint scissor[4] = {};
  glGetIntegerv(GL_SCISSOR_BOX, scissor);
  if (!std::equal(scissor, scissor + 4, hostScissor))
    stateFaults_.push_back("process OpenGL (17): scissor box is " + std::to_string(scissor[0]) +
                           "," + std::to_string(scissor[1]) + " " + std::to_string(scissor[2]) +
                           "x" + std::to_string(scissor[3]));
  output.width = targetWidth_;
  output.height = targetHeight_;
  // Output spans the whole target, not only the layer rectangle.
  output.rgba.assign(size_t(targetWidth_) * size_t(targetHeight_) * 4, 0);
  std::vector<uint8_t> rows(output.rgba.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glReadPixels(0, 0, targetWidth_, targetHeight_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const size_t stride = size_t(targetWidth_) * 4;
  // Output row y is GL row height-1-y, because GL returns the bottom row first.
  for (int y = 0; y < targetHeight_; ++y)
    std::memcpy(&output.rgba[size_t(y) * stride], &rows[size_t(targetHeight_ - 1 - y) * stride],
                stride);
  if (low(result) != FF_SUCCESS) {
    error = "process OpenGL (17) failed";
    return false;
  }
  return true;
}

// The host viewport is restored before the call and checked after it, as in instantiate. The
// target and input texture are freed whether or not an instance existed.
void FfglHost::deinstantiate() {
  if (instance_) {
    glViewport(layerX_, layerY_, width_, height_);
    pendingGlErrors();
    call(FF_DEINSTANTIATE_GL, uintArg(0), instance_);
    const int hostViewport[4] = {layerX_, layerY_, width_, height_};
    checkState("deinstantiate GL (19)", 0, hostViewport);
    instance_ = nullptr;
  }
  dropTarget();
  if (input_) glDeleteTextures(1, &input_);
  input_ = 0;
  inputInfo_ = {};
}

void FfglHost::unload() {
  deinstantiate();
  // Deinitialise is sent only if plugMain was found, even when load failed later.
  if (plugMain_) call(FF_DEINITIALISE, uintArg(0), nullptr);
  if (library_) {
    using SetLog = void(KES_FFGL_CALL*)(PFNLog);
    // The log callback is reset to null before the library closes.
    if (auto setLog = reinterpret_cast<SetLog>(symbol(library_, "SetLogCallback"))) setLog(nullptr);
    closeLibrary(library_);
  }
  library_ = nullptr;
  plugMain_ = nullptr;
  params_.clear();
  extended_ = nullptr;
}

// Records the errors the plug-in call raised, then the state mismatches, as a single entry
// prefixed by what. Errors raised by the checks' own queries are drained afterwards and discarded.
void FfglHost::checkState(const char* what, uint32_t framebuffer) {
  std::string faults = pendingGlErrors();
  const std::string state = glStateViolations(framebuffer);
  faults += std::string(faults.empty() || state.empty() ? "" : "; ") + state;
  pendingGlErrors();  // the checks' own queries are not the plug-in's
  if (!faults.empty()) stateFaults_.push_back(std::string(what) + ": " + faults);
}

// Same as the overload above, with the viewport also compared.
void FfglHost::checkState(const char* what, uint32_t framebuffer, const int viewport[4]) {
  std::string faults = pendingGlErrors();
  const std::string state = glStateViolations(framebuffer, viewport);
  faults += std::string(faults.empty() || state.empty() ? "" : "; ") + state;
  pendingGlErrors();
  if (!faults.empty()) stateFaults_.push_back(std::string(what) + ": " + faults);
}

}  // namespace kes::tools
