// Fuzz target for the host boundary of both libraries: the input is read as a sequence
// of host calls (any function code, any parameter index and value, texts of any bytes,
// frames with and without input textures, GL setup and release in any order) made on a
// headless context. Every answer must be a valid FFGL result, and after every call that
// may touch GL the context must be in its default state.
//
// Each call: byte 0 picks the library (bit 0) and the instance (bits 1-7: none, or one of
// the live instances), byte 1 the function code, then the call's own arguments.
#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ffgl_host.h"
#include "tools/headless_gl.h"

namespace {

using namespace kes::ffgl;
using kes::tools::FfglHost;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // A parameter or element index: mostly real ones, sometimes far outside.
  uint32_t index() {
    const uint8_t b = byte();
    if (b == 0xFF) return u32();
    return b % 48;
  }
  float number() {
    static const float specials[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e30f, -1e30f, NAN, INFINITY,
                                     -INFINITY, 1e-40f, 40.0f, 3.0f};
    const uint8_t b = byte();
    if (b < 0x80) return specials[b % (sizeof specials / sizeof *specials)];
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A text: null, one of a few hostile ones, or bytes of the input.
  const char* text() {
    const uint8_t b = byte();
    switch (b % 6) {
      case 0: return nullptr;
      case 1: return "";
      case 2: return "\xFF\xFE\xC3(\xE2\x82";
      case 3: {
        static std::string longText(20000, 'W');
        return longText.c_str();
      }
      default: {
        const size_t n = std::min<size_t>(byte(), size_ - at_);
        own_.assign(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return own_.c_str();
      }
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  std::string own_;
};

uint32_t low(FFMixed m) { return uint32_t(uintptr_t(m.PointerValue)); }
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

[[noreturn]] void fault(const char* what, uint32_t code) {
  std::fprintf(stderr, "host call fuzz: %s (code %u)\n", what, code);
  std::fflush(stderr);
  std::abort();
}

struct Library {
  FfglHost host;
  std::vector<void*> live;
};

struct World {
  Library libraries[2];
  GLuint fbo = 0, target = 0, video = 0;

  World() {
    const std::string error = kes::tools::makeHeadlessGlCurrent();
    if (!error.empty()) fault(error.c_str(), 0);
    std::string loadError;
    if (!libraries[0].host.load(KES_WORDLOOP_FX, loadError) ||
        !libraries[1].host.load(KES_WORDLOOP, loadError))
      fault(loadError.c_str(), 0);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenTextures(1, &video);
    glBindTexture(GL_TEXTURE_2D, video);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

// What the run covered, printed at exit: a run that never draws proves little. Also
// printed after every power of two of inputs from 1024 on, so a run stopped from outside
// still tells how far it got.
struct Tally {
  unsigned long inputs = 0, calls = 0, instances = 0, frames = 0;
  void print() const {
    std::printf("host call fuzz: %lu calls, %lu instances made, %lu frames drawn, %lu inputs\n",
                calls, instances, frames, inputs);
    std::fflush(stdout);
  }
  void input() {
    ++inputs;
    if (inputs >= 1024 && (inputs & (inputs - 1)) == 0) print();
  }
  ~Tally() { print(); }
};
Tally tally;

World& world() {
  static World* w = new World();
  return *w;
}

// Codes whose answer is a status: success or failure, nothing else.
bool isStatusCode(uint32_t code) {
  switch (code) {
    case FF_DEINITIALISE: case FF_SET_PARAMETER: case FF_PROCESS_OPENGL:
    case FF_DEINSTANTIATE_GL: case FF_SET_TIME: case FF_CONNECT: case FF_DISCONNECT:
    case FF_RESIZE: case FF_INITIALISE_V2: case FF_SET_BEATINFO: case FF_SET_HOSTINFO:
    case FF_SET_SAMPLERATE: case FF_GET_RANGE: case FF_GET_THUMBNAIL:
    case FF_GET_PARAMETER_EVENTS: case FF_GET_PARAM_GROUP: case FF_INITIALISE:
      return true;
    default:
      return false;
  }
}

// Codes whose answer points to a string the host reads (or is null / the fail pointer).
bool isStringCode(uint32_t code) {
  return code == FF_GET_PARAMETER_NAME || code == FF_GET_PARAMETER_DISPLAY ||
         code == FF_GET_PLUGIN_SHORT_NAME || code == FF_GET_PARAMETER_ELEMENT_NAME ||
         code == FF_GET_FILE_PARAMETER_EXTENSION;
}

void checkGl(uint32_t code, GLuint framebuffer) {
  const std::string faults = kes::tools::glStateViolations(framebuffer);
  if (!faults.empty()) fault(("GL state left behind: " + faults).c_str(), code);
}

void oneCall(World& w, Input& in) {
  const uint8_t pick = in.byte();
  Library& lib = w.libraries[pick & 1];
  void* instance = nullptr;
  if ((pick >> 1) != 0 && !lib.live.empty()) instance = lib.live[(pick >> 1) % lib.live.size()];
  const uint32_t code = in.byte() % 56;

  FFMixed arg = uintArg(0);
  // Storage the pointer arguments point into; alive for the call.
  SetParameterStruct set{};
  FFGLViewportStruct viewport{};
  FFGLTextureStruct textures[2]{};
  FFGLTextureStruct* textureList[2] = {&textures[0], &textures[1]};
  ProcessOpenGLStruct frame{};
  double time = 0;
  SetBeatinfoStruct beat{};
  SetHostinfoStruct hostInfo{};
  GetRangeStruct range{};
  GetThumbnailStruct thumbnail{};
  GetParameterElementNameStruct element{};
  SetParameterElementValueStruct elementValue{};
  GetFileParameterExtensionStruct extension{};
  ParamEventStruct events[8]{};
  GetParamEventsStruct eventQuery{};
  char buffer[64] = {};
  GetStringStruct stringQuery{};
  const bool nullPointer = in.byte() % 16 == 0;

  switch (code) {
    case FF_GET_PARAMETER_NAME: case FF_GET_PARAMETER_DEFAULT: case FF_GET_PARAMETER_DISPLAY:
    case FF_GET_PARAMETER: case FF_GET_PARAMETER_TYPE: case FF_GET_NUM_PARAMETER_ELEMENTS:
    case FF_GET_PARAMETER_USAGE: case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_PARAMETER_VISIBILITY: case FF_GET_NUM_ELEMENT_SEPARATORS:
    case FF_GET_INPUT_STATUS: case FF_GET_PLUGIN_CAPS: case FF_SET_SAMPLERATE:
    case FF_ENABLE_PLUGIN_CAP:
      arg = uintArg(in.index());
      break;
    case FF_SET_PARAMETER: {
      set.ParameterNumber = in.index();
      const uint32_t type = low(lib.host.call(FF_GET_PARAMETER_TYPE, uintArg(set.ParameterNumber), nullptr));
      if (isTextType(type)) {
        set.NewParameterValue.PointerValue = const_cast<char*>(in.text());
      } else {
        const float f = in.number();
        std::memcpy(&set.NewParameterValue, &f, sizeof f);
      }
      arg = ptrArg(&set);
      break;
    }
    case FF_PROCESS_OPENGL: {
      frame.numInputTextures = in.byte() % 4;
      if (frame.numInputTextures > 2) frame.numInputTextures = 0;
      frame.inputTextures = in.byte() % 4 == 0 ? nullptr : textureList;
      if (in.byte() % 4 == 0) textureList[0] = nullptr;
      for (auto& t : textures) {
        t.Width = in.byte() % 4 == 0 ? 0 : 32;
        t.Height = in.byte() % 4 == 0 ? 0 : 32;
        t.HardwareWidth = in.byte() % 4 == 0 ? 0 : 32 + in.byte();
        t.HardwareHeight = in.byte() % 4 == 0 ? 0 : 32 + in.byte();
        t.Handle = in.byte() % 8 == 0 ? 0 : w.video;
      }
      frame.HostFBO = w.fbo;
      arg = ptrArg(&frame);
      break;
    }
    case FF_INSTANTIATE_GL: case FF_RESIZE:
      viewport = {in.byte() % 3u, in.byte() % 3u, uint32_t(in.byte() % 80), uint32_t(in.byte() % 80)};
      if (in.byte() == 0xFF) viewport.width = in.u32() % 20000;
      arg = ptrArg(&viewport);
      break;
    case FF_SET_TIME:
      time = double(in.number());
      arg = ptrArg(&time);
      break;
    case FF_SET_BEATINFO:
      beat = {in.number(), in.number()};
      arg = ptrArg(&beat);
      break;
    case FF_SET_HOSTINFO:
      hostInfo.name = in.text();
      hostInfo.version = in.text();
      arg = ptrArg(&hostInfo);
      break;
    case FF_GET_RANGE:
      range.parameterNumber = in.index();
      arg = ptrArg(&range);
      break;
    case FF_GET_THUMBNAIL:
      arg = ptrArg(&thumbnail);
      break;
    case FF_GET_PARAMETER_ELEMENT_NAME: case FF_GET_PARAMETER_ELEMENT_VALUE:
      element = {in.index(), in.index()};
      arg = ptrArg(&element);
      break;
    case FF_SET_PARAMETER_ELEMENT_VALUE:
      elementValue.ParameterNumber = in.index();
      elementValue.ElementNumber = in.index();
      elementValue.NewParameterValue = uintArg(in.u32());
      arg = ptrArg(&elementValue);
      break;
    case FF_GET_FILE_PARAMETER_EXTENSION: case FF_GET_SEPARATOR_ELEMENT_INDEX:
      extension = {in.index(), in.index()};
      arg = ptrArg(&extension);
      break;
    case FF_GET_PARAMETER_EVENTS:
      eventQuery.numEvents = in.byte() % 9;
      eventQuery.events = in.byte() % 2 ? events : nullptr;
      arg = ptrArg(&eventQuery);
      break;
    case FF_GET_PARAM_GROUP: case FF_GET_PARAM_DISPLAY_NAME:
      stringQuery.parameterNumber = in.index();
      stringQuery.stringBuffer = {buffer, uint32_t(in.byte() % sizeof buffer)};
      arg = ptrArg(&stringQuery);
      break;
    default:
      break;
  }
  if (nullPointer && code != FF_PROCESS_OPENGL) arg = uintArg(0);
  if (nullPointer && code == FF_PROCESS_OPENGL) arg = ptrArg(nullptr);

  // A host draws a frame with its own framebuffer bound, and expects it bound afterwards.
  if (code == FF_PROCESS_OPENGL) glBindFramebuffer(GL_FRAMEBUFFER, w.fbo);
  const FFMixed answer = lib.host.call(code, arg, instance);
  const uint32_t result = low(answer);
  ++tally.calls;
  if (code == FF_PROCESS_OPENGL && result == FF_SUCCESS) ++tally.frames;

  if (isStatusCode(code) && result != FF_SUCCESS && result != FF_FAIL) fault("status neither success nor failure", code);
  if (isStringCode(code) && answer.PointerValue && result != FF_FAIL) {
    // Readable up to its terminator; the sanitizer sees an overrun.
    if (std::strlen(static_cast<const char*>(answer.PointerValue)) > 100000) fault("runaway string", code);
  }
  if ((code == FF_GET_PARAM_GROUP || code == FF_GET_PARAM_DISPLAY_NAME) && buffer[sizeof buffer - 1] != 0)
    fault("wrote past the host buffer", code);
  if (code == FF_GET_PARAMETER_EVENTS && result == FF_SUCCESS && eventQuery.events &&
      eventQuery.numEvents > 8)
    fault("more events than room", code);

  switch (code) {
    case FF_INSTANTIATE_GL:
      checkGl(code, 0);
      if (result != FF_FAIL) {
        if (!answer.PointerValue) fault("null instance", code);
        lib.live.push_back(answer.PointerValue);
        ++tally.instances;
      }
      break;
    case FF_DEINSTANTIATE_GL:
      checkGl(code, 0);
      if (instance) {
        if (result != FF_SUCCESS) fault("live instance not released", code);
        for (size_t i = 0; i < lib.live.size(); ++i)
          if (lib.live[i] == instance) lib.live.erase(lib.live.begin() + long(i));
      }
      break;
    case FF_PROCESS_OPENGL:
      checkGl(code, w.fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  Input in(data, size);
  tally.input();
  for (int calls = 0; calls < 200 && !in.empty(); ++calls) oneCall(w, in);
  // A host releases what it made before it lets go of a library.
  for (Library& lib : w.libraries) {
    for (void* instance : lib.live)
      if (low(lib.host.call(FF_DEINSTANTIATE_GL, uintArg(0), instance)) != FF_SUCCESS)
        fault("live instance not released", FF_DEINSTANTIATE_GL);
    lib.live.clear();
    checkGl(FF_DEINSTANTIATE_GL, 0);
  }
  return 0;
}
