#include "frame/base.h"

#include "frame/gl_state.h"
#include "slices/slice_watcher.h"

namespace kes {
namespace {

constexpr double kFirstStep = 1.0 / 60.0;
constexpr double kLongestStep = 0.1;
// Units the frame's state reset clears, highest first.
constexpr int kHighestTextureUnit = 7;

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
  if (!copyProgram.build(kCopyVertexSource, kCopyFragmentSource, "copy")) return ffgl::FF_FAIL;
  triangle.create();
  glReady = setupGL();
  resetGLState(0, GLint(currentViewport.x), GLint(currentViewport.y),
               GLsizei(currentViewport.width), GLsizei(currentViewport.height),
               kHighestTextureUnit);
  if (glReady) return ffgl::FF_SUCCESS;
  releaseGL();
  copyProgram.release();
  triangle.release();
  return ffgl::FF_FAIL;
}

Base::FFResult Base::DeInitGL() {
  if (glReady) releaseGL();
  glReady = false;
  copyProgram.release();
  triangle.release();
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

  const GLint x = GLint(currentViewport.x), y = GLint(currentViewport.y);
  const GLsizei w = GLsizei(currentViewport.width), h = GLsizei(currentViewport.height);
  hostFbo = gl->HostFBO;
  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
  glViewport(x, y, w, h);
  render(*gl);
  // The render may have bound framebuffers of its own; the host gets its own back.
  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
  glViewport(x, y, w, h);
  resetGLState(hostFbo, x, y, w, h, kHighestTextureUnit);
  return ffgl::FF_SUCCESS;
}

void Base::SetBeatInfo(float, float) {}

}  // namespace kes
