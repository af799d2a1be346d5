#include "frame/base.h"

#include "frame/gl_state.h"
#include "slices/slice_watcher.h"

namespace kes {
namespace {

constexpr double kFirstStep = 1.0 / 60.0;
constexpr double kLongestStep = 0.1;
// Units the frame's state reset clears, highest first.
constexpr int kHighestTextureUnit = 7;

// Hands the host its framebuffer, viewport and default state back when it leaves
// scope, also when a hook throws on its way to the entry layer's catch.
class HostStateRestore {
 public:
  HostStateRestore(GLuint framebuffer, const ffgl::FFGLViewportStruct& viewport)
      : framebuffer_(framebuffer), viewport_(viewport) {}
  ~HostStateRestore() {
    resetGLState(framebuffer_, GLint(viewport_.x), GLint(viewport_.y),
                 GLsizei(viewport_.width), GLsizei(viewport_.height), kHighestTextureUnit);
  }
  HostStateRestore(const HostStateRestore&) = delete;
  HostStateRestore& operator=(const HostStateRestore&) = delete;

 private:
  GLuint framebuffer_;
  ffgl::FFGLViewportStruct viewport_;
};

}  // namespace

double frameStep(double lastClock, double now) {
  if (lastClock < 0) return kFirstStep;
  const double step = now - lastClock;
  if (step < 0) return 0;
  return step < kLongestStep ? step : kLongestStep;
}

Base::Base() : CFFGLPlugin(false) {}

Base::~Base() = default;

Base::FFResult Base::InitGL(const ffgl::FFGLViewportStruct* viewport) {
  CFFGLPlugin::InitGL(viewport);
  if (!copyProgram.buildShared(kCopyVertexSource, kCopyFragmentSource, "copy"))
    return ffgl::FF_FAIL;
  triangle.create();
  hostSampler.create();
  {
    const HostStateRestore restore(0, currentViewport);
    try {
      glReady = setupGL();
    } catch (...) {
      // Nothing the failed set-up made may outlive it.
      glReady = false;
      releaseGL();
      copyProgram.release();
      triangle.release();
      hostSampler.release();
      throw;
    }
  }
  if (glReady) return ffgl::FF_SUCCESS;
  releaseGL();
  copyProgram.release();
  triangle.release();
  hostSampler.release();
  return ffgl::FF_FAIL;
}

Base::FFResult Base::DeInitGL() {
  const bool release = glReady;
  glReady = false;
  if (release) {
    try {
      releaseGL();
    } catch (...) {
      copyProgram.release();
      triangle.release();
      hostSampler.release();
      throw;
    }
  }
  copyProgram.release();
  triangle.release();
  hostSampler.release();
  return ffgl::FF_SUCCESS;
}

Base::FFResult Base::ProcessOpenGL(ffgl::ProcessOpenGLStruct* gl) {
  if (!glReady || !gl) return ffgl::FF_FAIL;
  const int required = requiredInputs();
  if (required > 0) {
    if (gl->numInputTextures < FFUInt32(required) || !gl->inputTextures) return ffgl::FF_FAIL;
    for (int i = 0; i < required; ++i)
      if (!gl->inputTextures[i]) return ffgl::FF_FAIL;
  }
  const double now = clockSource();
  deltaTime = frameStep(lastClock, now);
  lastClock = now;
  SliceWatcher::instance().tick(now);

  hostFbo = gl->HostFBO;
  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
  glViewport(GLint(currentViewport.x), GLint(currentViewport.y), GLsizei(currentViewport.width),
             GLsizei(currentViewport.height));
  // The render may have bound framebuffers of its own; the host gets its own back.
  const HostStateRestore restore(hostFbo, currentViewport);
  render(*gl);
  return ffgl::FF_SUCCESS;
}

void Base::SetBeatInfo(float, float) {}

}  // namespace kes
