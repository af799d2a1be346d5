// A small plug-in on kes::Base for host-contract tests: a few parameters of every type,
// an output pass and a tinted corner, and knobs that make its set-up steps fail.
#pragma once

#include <vector>

#include "frame/base.h"
#include "frame/gl_texture.h"

namespace kes::test {

struct ProbeKnobs {
  bool failFactory = false;
  bool failSetup = false;
  bool brokenShader = false;
  int failSetIndex = -1;   // a set call on this index answers failure
  int throwSetIndex = -1;  // a set call on this index throws
  bool throwInSetup = false;   // after creating its GL objects and changing state
  bool throwInRender = false;  // after changing state
  int requiredInputs = 1;
  // What happened, counted over the whole process.
  int constructed = 0;
  int destroyed = 0;
  int setupCalls = 0;
  int releaseCalls = 0;
  int renderCalls = 0;
  std::vector<int> setOrder;  // indices set on instances, in order
};
ProbeKnobs& probeKnobs();

enum ProbeParam {
  kBackground = 0,  // option: Video, Transparent, Black
  kMix,             // float 0..1
  kCount,           // int 1..10
  kFlash,           // event
  kInvert,          // bool
  kCaption,         // text
  kPicture,         // file
  kTint,            // colour, 4 parameters, group "Look"
  kProbeParamCount = kTint + 4
};

class Probe : public kes::Base {
 public:
  Probe();
  ~Probe() override;

  FFResult SetFloatParameter(FFUInt32 index, float value) override;
  FFResult SetTextParameter(FFUInt32 index, const char* text) override;

  using Base::deltaTime;
  using Base::glReady;

 protected:
  bool setupGL() override;
  void releaseGL() override;
  void render(const ffgl::ProcessOpenGLStruct& gl) override;
  int requiredInputs() const override { return probeKnobs().requiredInputs; }

 private:
  GlProgram tint_;
  GlTexture scratch_;
  GLuint scratchFbo_ = 0;
};

}  // namespace kes::test
