// kes::Base: the plug-in base class between the entry layer's CFFGLPlugin and a plug-in.
// It answers the host's GL calls with a fixed frame discipline (required inputs, clock
// step, host framebuffer and viewport, state reset on return), stores the parameters,
// and owns the output pass. A plug-in implements setupGL, releaseGL and render.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/ffgl_plugin.h"
#include "frame/gl_mesh.h"
#include "frame/gl_program.h"
#include "frame/gl_texture.h"
#include "frame/output_pass.h"
#include "frame/param_spec.h"
#include "runtime/clock.h"

namespace kes {

// Time step of a frame drawn at `now` after one at `lastClock` (negative: no frame
// yet): 1/60 for the first frame, 0 when the clock went back, at most 0.1 s.
double frameStep(double lastClock, double now);

class Base : public ffgl::CFFGLPlugin {
 public:
  using FFResult = ffgl::FFResult;
  using FFUInt32 = ffgl::FFUInt32;

  Base();
  ~Base() override;

  FFResult InitGL(const ffgl::FFGLViewportStruct* viewport) override;
  FFResult DeInitGL() override;
  FFResult ProcessOpenGL(ffgl::ProcessOpenGLStruct* gl) override;
  // Accepted; nothing runs on the host's tempo.
  void SetBeatInfo(float bpm, float barPhase) override;

  FFResult SetFloatParameter(FFUInt32 index, float value) override;
  FFResult SetTextParameter(FFUInt32 index, const char* text) override;
  float GetFloatParameter(FFUInt32 index) override;
  // Valid until the next GetTextParameter call on this instance.
  const char* GetTextParameter(FFUInt32 index) override;
  // Valid until the next display call on this instance.
  const char* GetParameterDisplay(FFUInt32 index) override;

  // Reading, for the plug-in on the render thread.
  float value(int index) const;
  // Rounded to the nearest label index (halves away from zero) and kept within the labels.
  int optionIndex(int index) const;
  std::string textValue(int index) const;
  // Brings `into` up to date with a text parameter; copies (and may allocate) only when
  // the text differs. True when it changed.
  bool copyText(int index, std::string& into) const;
  // True once per rising edge the host sent since the last call.
  bool takeEvent(int index);

  int paramCount() const { return int(paramSpecs.size()); }
  const ParamSpec& paramSpec(int index) const { return paramSpecs[size_t(index)]; }
  int viewportWidth() const { return int(currentViewport.width); }
  int viewportHeight() const { return int(currentViewport.height); }

  // Longest text a text or file parameter keeps, in bytes.
  static constexpr size_t kMaxTextBytes = 8192;

 protected:
  virtual bool setupGL() = 0;
  // Also called after a setupGL that failed: must accept objects never created.
  virtual void releaseGL() = 0;
  // The host framebuffer is bound and the viewport set.
  virtual void render(const ffgl::ProcessOpenGLStruct& gl) = 0;
  virtual int requiredInputs() const { return 0; }

  // Declarations, only from the plug-in's constructor; each returns the new index.
  int addFloat(const std::string& name, float defaultValue, float minValue, float maxValue);
  int addInt(const std::string& name, int defaultValue, int minValue, int maxValue);
  int addBool(const std::string& name, bool defaultValue);
  int addEvent(const std::string& name);
  int addOption(const std::string& name, const std::vector<std::string>& labels,
                int defaultIndex);
  int addText(const std::string& name, const std::string& defaultText);
  int addFile(const std::string& name, const std::vector<std::string>& extensions);
  // Four parameters: name (red), name + " G", name + " B", name + " A".
  int addColor(const std::string& name, float r, float g, float b, float a);
  int addParam(ParamSpec spec);

  // The output pass: fills the bound framebuffer over the viewport with the input
  // (mode 0), transparency (1) or opaque black (2); no texture gives transparency.
  void drawInput(const ffgl::FFGLTextureStruct* texture, float mode);
  // Clears the bound framebuffer to transparent black inside the viewport only; the
  // scissor test, its box and the clear colour are handed back as they were.
  void clearViewport();

  std::string currentGroup;

  double deltaTime = 1.0 / 60.0;
  double lastClock = -1.0;
  uint32_t hostFbo = 0;
  bool glReady = false;
  GlProgram copyProgram;
  FullscreenTriangle triangle;
  HostSampler hostSampler;  // for the host's input textures
  // The process-wide monotonic clock; tests put a clock of their own here.
  double (*clockSource)() = &kes::nowSeconds;

 private:
  // The host sets values on its own thread while the render thread reads them; one
  // relaxed atomic per slot is enough, nothing else is published through them.
  template <typename T>
  struct Relaxed {
    std::atomic<T> v;
    explicit Relaxed(T x) : v(x) {}
    Relaxed(const Relaxed& other) : v(other.v.load(std::memory_order_relaxed)) {}
    T load() const { return v.load(std::memory_order_relaxed); }
    void store(T x) { v.store(x, std::memory_order_relaxed); }
    T exchange(T x) { return v.exchange(x, std::memory_order_relaxed); }
  };

  std::vector<ParamSpec> paramSpecs;
  std::vector<Relaxed<float>> values;
  std::vector<Relaxed<uint8_t>> eventLatches;
  std::vector<std::string> texts;
  mutable std::mutex paramLock;  // guards texts and textBuffer
  char displayBuffer[64] = {};
  std::string textBuffer;
  const std::string emptyText;
};

}  // namespace kes
