// A headless FFGL host: loads a plug-in library, asks what a host asks, instantiates
// it on the current GL context and draws frames into a framebuffer of its own, as a
// real host would, then reads the pixels back. After every call that may touch GL it
// checks that the plug-in left the context in its default state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/ffgl.h"

namespace kes::tools {

struct HostParam {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;
  float defaultValue = 0;
  std::string defaultText;
  float minValue = 0, maxValue = 1;
  std::vector<std::string> options;  // option labels
  std::vector<float> optionValues;
  std::vector<std::string> extensions;
  std::string group;
};

// RGBA8 pixels, rows top first (as in a PNG).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

bool readPng(const std::string& path, Picture& picture, std::string& error);
bool writePng(const std::string& path, const Picture& picture);
// A picture every test can rebuild: colour ramps, quadrant marks and a grid.
Picture testPattern(int width, int height);

// Whether the library at `path` is mapped in this process (loading it does not count).
bool libraryLoaded(const std::string& path);

// What went wrong with the GL state a plug-in handed back; empty when all is default.
std::string glStateViolations(uint32_t expectedFramebuffer);
// The same, and the viewport must be the one the host set (x, y, width, height).
std::string glStateViolations(uint32_t expectedFramebuffer, const int expectedViewport[4]);
// GL errors raised since the last call, as text ("GL error 0x0500; ..."); empty when
// none. Reading them clears them.
std::string pendingGlErrors();

// Live GL objects of each kind in the current context, for tests that show a plug-in
// gives back what it makes. GL has no list of them: every name is asked about (glIsTexture
// and the like) from 1 to well past both the highest live one and a freshly made one, so
// a driver that hands out names in order or reuses the lowest free one is covered alike.
// A name only generated and never bound is no object yet and is not counted.
struct GlObjects {
  enum Kind {
    kTextures, kBuffers, kPrograms, kShaders, kSamplers, kVertexArrays, kFramebuffers,
    kRenderbuffers, kKinds
  };
  static const char* kindName(int kind);
  int count[kKinds] = {};
  bool operator==(const GlObjects& o) const;
  bool operator!=(const GlObjects& o) const { return !(*this == o); }
  std::string text() const;  // "textures 7, buffers 4, ..."
};
GlObjects liveGlObjects();

class FfglHost {
 public:
  FfglHost();
  ~FfglHost();
  FfglHost(const FfglHost&) = delete;
  FfglHost& operator=(const FfglHost&) = delete;

  // Loads the library, hands it our log function, initialises it (code 34) and reads
  // its information and parameter list.
  bool load(const std::string& path, std::string& error);
  const ffgl::PluginInfoStruct& info() const { return info_; }
  const ffgl::PluginExtendedInfoStruct* extendedInfo() const { return extended_; }
  const std::vector<HostParam>& params() const { return params_; }
  // The plug-in's minimum input count (capability 10); this host sends at most one.
  int minimumInputs() const { return minimumInputs_; }
  bool isSource() const { return info_.PluginType == ffgl::FF_SOURCE; }
  int findParam(const std::string& name) const;

  // Before instantiate: the layer draws into the width x height viewport at (x, y), from
  // the bottom left, of a framebuffer of framebufferWidth x framebufferHeight (grown to
  // hold the viewport), as in hosts that compose several layers in one framebuffer.
  // Frames then read back the whole framebuffer.
  void placeLayer(int framebufferWidth, int framebufferHeight, int x, int y);
  // What the framebuffer holds before every frame (the layers drawn earlier), rows top
  // first, the framebuffer's size; an empty picture: transparent black.
  void setUnderlay(const Picture& picture) { underlay_ = picture; }

  // Needs the GL context current.
  bool instantiate(int width, int height, std::string& error);
  // Float types take a number, options a label (or a number), text and file the text.
  bool setParam(const std::string& name, const std::string& value, std::string& error);
  bool setFloat(uint32_t index, float value);
  bool setText(uint32_t index, const char* value);
  std::string display(uint32_t index);
  // The input sits in the lower-left corner of a hardwareWidth x hardwareHeight texture
  // (0: the picture's own size). A picture of size 0 sends no input texture. A source
  // gets no input: false for a picture sent to one.
  bool setInput(const Picture& picture, int hardwareWidth = 0, int hardwareHeight = 0);
  // The input's GL texture (0: none), for tests that set it up as other hosts do.
  uint32_t inputTexture() const { return input_; }
  // One frame (code 17) into the host framebuffer; `output` gets its pixels, top first.
  // The host's scissor box must come back unchanged and the scissor test off.
  bool renderFrame(Picture& output, std::string& error);
  // A new output size (code 23); the host framebuffer follows it.
  bool resize(int width, int height);
  void deinstantiate();
  // Deinitialises (code 2) and frees the library, as a host that drops a plug-in does.
  void unload();

  // Log lines the plug-in sent, in order (process-wide: the callback has no context).
  static std::vector<std::string>& logLines();
  // Every GL state fault found after a plug-in call, with the call's name.
  const std::vector<std::string>& stateFaults() const { return stateFaults_; }

  ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance);
  void* instance() const { return instance_; }

 private:
  void checkState(const char* what, uint32_t framebuffer);
  void checkState(const char* what, uint32_t framebuffer, const int viewport[4]);
  void makeTarget(int width, int height);
  void fillTarget();
  void dropTarget();

  void* library_ = nullptr;
  ffgl::FFMixed(KES_FFGL_CALL* plugMain_)(ffgl::FFUInt32, ffgl::FFMixed,
                                          ffgl::FFInstanceID) = nullptr;
  ffgl::PluginInfoStruct info_{};
  const ffgl::PluginExtendedInfoStruct* extended_ = nullptr;
  std::vector<HostParam> params_;
  int minimumInputs_ = 0;
  void* instance_ = nullptr;
  int width_ = 0, height_ = 0;  // the layer's viewport
  int layerX_ = 0, layerY_ = 0;
  int placedWidth_ = 0, placedHeight_ = 0;
  int targetWidth_ = 0, targetHeight_ = 0;  // the framebuffer
  Picture underlay_;
  uint32_t fbo_ = 0, target_ = 0;
  uint32_t input_ = 0;
  ffgl::FFGLTextureStruct inputInfo_{};
  std::vector<std::string> stateFaults_;
};

}  // namespace kes::tools
