/*
 * Implements the Probe test plug-in: a factory and its registration info, a constructor declaring
 * parameters in ProbeParam order, and GL setup, render and release steps. Each step bumps a
 * counter in the process-wide probeKnobs(), and knobs set there make the factory, setup, a
 * parameter set or render fail or throw at chosen points.
 */
#include "tests/frame/probe/probe_plugin.h"

#include <new>
#include <stdexcept>

#include "frame/output_pass.h"

namespace kes::test {
namespace {

// Draws only the corner where both vUV coordinates are at most 0.5, in premultiplied colour.
const char* const kTintFragment =
    "#version 410 core\n"
    "in vec2 vUV;\n"
    "uniform vec4 uTint;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  if (vUV.x > 0.5 || vUV.y > 0.5) discard;\n"
    "  fragColor = vec4(uTint.rgb * uTint.a, uTint.a);\n"
    "}\n";
const char* const kBrokenFragment = "#version 410 core\nvoid main() { nope = 1; }\n";

// Checks failFactory before allocating, so a forced failure constructs nothing; nothrow new turns
// an allocation failure into FF_FAIL as well.
ffgl::FFResult createProbe(ffgl::CFFGLPlugin** instance) {
  if (probeKnobs().failFactory) return ffgl::FF_FAIL;
  *instance = new (std::nothrow) Probe;
  return *instance ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

const ffgl::CFFGLPluginInfo info(createProbe, "KPRB", "Kes Probe", 2, 1, 1, 0, ffgl::FF_EFFECT,
                                 "Probe plug-in for host-contract tests.",
                                 "Kestrune test suite");

}  // namespace

// One shared instance for the process: counts and setOrder keep growing across instances and tests
// until a test resets them.
ProbeKnobs& probeKnobs() {
  static ProbeKnobs knobs;
  return knobs;
}

// Declaration order gives the indices listed in ProbeParam, so the two must change together; the
// colour takes four slots starting at kTint.
Probe::Probe() {
  ++probeKnobs().constructed;
  addOption("Background", {"Video", "Transparent", "Black"}, 0);
  addFloat("Mix", 0.5f, 0.0f, 1.0f);
  addInt("Count", 3, 1, 10);
  addEvent("Flash");
  addBool("Invert", false);
  addText("Caption", "hello");
  addFile("Picture", {"png", "jpg"});
  currentGroup = "Look";
  addColor("Tint", 1.0f, 0.5f, 0.25f, 1.0f);
  currentGroup.clear();
}

Probe::~Probe() { ++probeKnobs().destroyed; }

// The index is recorded before any forced failure or throw, so setOrder also lists sets that were
// rejected.
Probe::FFResult Probe::SetFloatParameter(FFUInt32 index, float value) {
  probeKnobs().setOrder.push_back(int(index));
  if (int(index) == probeKnobs().failSetIndex) return ffgl::FF_FAIL;
  if (int(index) == probeKnobs().throwSetIndex) throw std::runtime_error("probe set");
  return Base::SetFloatParameter(index, value);
}

Probe::FFResult Probe::SetTextParameter(FFUInt32 index, const char* text) {
  probeKnobs().setOrder.push_back(int(index));
  if (int(index) == probeKnobs().failSetIndex) return ffgl::FF_FAIL;
  if (int(index) == probeKnobs().throwSetIndex) throw std::runtime_error("probe set");
  return Base::SetTextParameter(index, text);
}

bool Probe::setupGL() {
  ++probeKnobs().setupCalls;
  if (probeKnobs().failSetup) return false;
  if (!tint_.build(kCopyVertexSource,
                   probeKnobs().brokenShader ? kBrokenFragment : kTintFragment, "tint"))
    return false;
  scratch_.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, false, false, true);
  glGenFramebuffers(1, &scratchFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, scratchFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scratch_.id, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Throws after the shader, texture and framebuffer exist, with blending on and the scratch
  // framebuffer bound, so the caller has both objects and state to undo.
  if (probeKnobs().throwInSetup) {
    glEnable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, scratchFbo_);
    throw std::runtime_error("probe setup");
  }
  return true;
}

void Probe::releaseGL() {
  ++probeKnobs().releaseCalls;
  tint_.release();
  scratch_.release();
  if (scratchFbo_) glDeleteFramebuffers(1, &scratchFbo_);
  // Zeroing the name makes a second release skip the delete.
  scratchFbo_ = 0;
}

void Probe::render(const ffgl::ProcessOpenGLStruct& gl) {
  ++probeKnobs().renderCalls;
  const ffgl::FFGLTextureStruct* input =
      gl.numInputTextures > 0 && gl.inputTextures ? gl.inputTextures[0] : nullptr;
  drawInput(input, value(kBackground));

  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(tint_.id);
  const float mix = value(kMix);
  // With the defaults, tint (1, 0.5, 0.25, 1) and Mix 0.5 give alpha 0.5; the shader premultiplies
  // this to (0.5, 0.25, 0.125), and the ONE, ONE_MINUS_SRC_ALPHA blend adds it to half the input.
  glUniform4f(tint_.uniform("uTint"), value(kTint), value(kTint + 1), value(kTint + 2),
              value(kTint + 3) * mix);
  triangle.draw();

  // Leave things bound the way a careless plug-in would; the base class cleans up.
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, scratch_.id);
  glBindFramebuffer(GL_FRAMEBUFFER, scratchFbo_);
  glViewport(0, 0, 1, 1);
  if (probeKnobs().throwInRender) throw std::runtime_error("probe render");
}

}  // namespace kes::test
