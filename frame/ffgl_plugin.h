// Our own FFGL entry layer's classes: CFFGLPluginInfo (what a library registers once),
// CFFGLPluginManager (parameter metadata the host queries from the prototype instance)
// and CFFGLPlugin (one host instance). plugMain (ffgl_plugin.cpp) routes host calls to them.
#pragma once

#include <string>
#include <vector>

#include "frame/ffgl.h"

namespace kes::ffgl {

class CFFGLPlugin;
using PluginFactory = FFResult (*)(CFFGLPlugin** instance);

// One static object per library, created while the library loads.
// The picture a host's plug-in browser shows: width x height words 0xRRGGBBAA, rows top
// first, as the thumbnail query hands them over.
struct Thumbnail {
  FFUInt32 width = 0, height = 0;
  const FFUInt32* pixels = nullptr;
};

class CFFGLPluginInfo {
 public:
  CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name,
                  FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 pluginMajor,
                  FFUInt32 pluginMinor, FFUInt32 pluginType, const char* description,
                  const char* about, Thumbnail thumbnail = {});
  ~CFFGLPluginInfo();

  const PluginInfoStruct* GetPluginInfo() const { return &info_; }
  const PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &extended_; }
  PluginFactory GetFactory() const { return factory_; }
  const Thumbnail& GetThumbnail() const { return thumbnail_; }

 private:
  PluginFactory factory_;
  PluginInfoStruct info_{};
  PluginExtendedInfoStruct extended_{};
  Thumbnail thumbnail_;
};

// The registered plug-in information of this library, or nullptr.
const CFFGLPluginInfo* registeredPluginInfo();

class CFFGLPluginManager {
 public:
  struct Element {
    std::string name;
    float value = 0;
  };
  // What the host learns about one parameter; identical for every instance.
  struct ParamInfo {
    std::string name;
    FFUInt32 type = FF_TYPE_STANDARD;
    float defaultValue = 0;
    std::string defaultText;
    float minValue = 0;
    float maxValue = 1;
    std::vector<Element> elements;
    std::vector<std::string> extensions;
    std::string group;
  };

  virtual ~CFFGLPluginManager() = default;

  FFUInt32 GetNumParams() const { return FFUInt32(params_.size()); }
  // nullptr for an index beyond the parameters.
  const ParamInfo* GetParamInfo(FFUInt32 index) const;
  int GetMinInputs() const { return minInputs_; }
  int GetMaxInputs() const { return maxInputs_; }

 protected:
  void SetMinInputs(int count) { minInputs_ = count; }
  void SetMaxInputs(int count) { maxInputs_ = count; }
  // Registers the parameter at `index` (the next free index in practice).
  void SetParamInfo(FFUInt32 index, ParamInfo info);

 private:
  std::vector<ParamInfo> params_;
  int minInputs_ = 0;
  int maxInputs_ = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  explicit CFFGLPlugin(bool supportTopLeftTextureOrientation = false);
  ~CFFGLPlugin() override;
  CFFGLPlugin(const CFFGLPlugin&) = delete;
  CFFGLPlugin& operator=(const CFFGLPlugin&) = delete;

  // Keeps a copy of the host's viewport.
  virtual FFResult InitGL(const FFGLViewportStruct* viewport);
  virtual FFResult DeInitGL();
  virtual const char* GetParameterDisplay(FFUInt32 index);
  virtual FFResult SetFloatParameter(FFUInt32 index, float value);
  virtual FFResult SetTextParameter(FFUInt32 index, const char* value);
  virtual float GetFloatParameter(FFUInt32 index);
  virtual const char* GetTextParameter(FFUInt32 index);
  virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* gl);
  // The host's time is stored; nothing here runs on it.
  virtual FFResult SetTime(double time);
  virtual void SetBeatInfo(float bpm, float barPhase);
  virtual void SetHostInfo(const char* name, const char* version);
  virtual void SetSampleRate(FFUInt32 sampleRate);
  virtual FFResult GetInputStatus(FFUInt32 channel);
  virtual FFResult Connect();
  virtual FFResult Disconnect();
  virtual FFResult Resize(const FFGLViewportStruct* viewport);
  // Whether the last frame drew what the instance was asked for, with no background work
  // (build, load, rescan, upload) left that would change a later frame. Asked between
  // frames on the render thread, by tools that record frames (kesInstanceSettled).
  virtual bool Settled() const { return true; }

  bool SupportsTopLeftTextureOrientation() const { return topLeft_; }

  // Entry layer bookkeeping.
  bool connected = false;

 protected:
  FFGLViewportStruct currentViewport{};
  double hostTime = 0;

 private:
  bool topLeft_;
};

}  // namespace kes::ffgl
