// The entry layer: plugMain routes every host call to the registered information, the
// prototype instance (metadata) or a live instance, and never lets a null pointer or
// an exception reach the host. Integer results have their upper 32 bits zero.
#include "frame/ffgl_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "frame/gl.h"
#include "frame/log.h"

namespace kes::ffgl {
namespace {

// The one plug-in description is set by the CFFGLPluginInfo constructor. prototype is the instance
// that answers metadata calls; it is made on first need and deleted on FF_DEINITIALISE.
const CFFGLPluginInfo* registered = nullptr;
CFFGLPlugin* prototype = nullptr;

// Going through uintptr_t zero-extends the value, which keeps the upper 32 bits of the 8-byte
// result zero.
FFMixed fromUInt(FFUInt32 value) {
  FFMixed m;
  m.PointerValue = reinterpret_cast<void*>(uintptr_t(value));
  return m;
}
FFMixed fromPointer(const void* pointer) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(pointer);
  return m;
}
// The float's bit pattern travels as an integer, so 1.0f goes out as 0x3F800000 in the low half.
FFMixed fromFloat(float value) {
  FFUInt32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return fromUInt(bits);
}
// Hosts may leave the upper half of an integer input uninitialised.
FFUInt32 lowBits(FFMixed m) {
  // Copies the first four bytes, the same bytes UIntValue names, and never reads the rest.
  FFUInt32 low;
  std::memcpy(&low, &m, sizeof low);
  return low;
}
float floatBits(FFUInt32 bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
template <typename T>
T* pointerArg(FFMixed m) {
  return static_cast<T*>(m.PointerValue);
}

const FFMixed kFail = fromUInt(FF_FAIL);
const FFMixed kSuccess = fromUInt(FF_SUCCESS);
const FFMixed kNull = fromPointer(nullptr);

CFFGLPlugin* createInstance() {
  // A factory that fails may still have written an instance, so it is deleted here.
  if (!registered || !registered->GetFactory()) return nullptr;
  CFFGLPlugin* instance = nullptr;
  if (registered->GetFactory()(&instance) != FF_SUCCESS) {
    delete instance;
    return nullptr;
  }
  return instance;
}

CFFGLPlugin* ensurePrototype() {
  // Made lazily, so every metadata path can call this. A failed creation leaves prototype null and
  // is tried again on the next call.
  if (!prototype) prototype = createInstance();
  return prototype;
}

// Handles given to the host are never reused: a slot index with a generation above it.
// A handle kept after its instance was deleted no longer matches its slot, so a stale
// call answers failure instead of reaching whatever now lives at the old address.
constexpr uintptr_t kSlotBits = 10;
// 1024 slots. The low 10 bits of a handle pick the slot and the bits above hold its generation.
constexpr size_t kSlotCount = size_t(1) << kSlotBits;  // live instances at once
struct Slot {
  std::atomic<uintptr_t> generation{0};
  std::atomic<CFFGLPlugin*> instance{nullptr};
};
Slot slots[kSlotCount];
std::mutex slotLock;  // only handing out and retiring slots; lookups take no lock

// The handle of a new live instance, or nullptr when every slot is taken.
void* handOut(CFFGLPlugin* instance) {
  std::lock_guard<std::mutex> lock(slotLock);
  for (size_t i = 0; i < kSlotCount; ++i) {
    Slot& slot = slots[i];
    // A slot holding an instance is in use. A free slot's generation is raised before the slot is
    // used again.
    if (slot.instance.load(std::memory_order_relaxed)) continue;
    const uintptr_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
    slot.generation.store(generation, std::memory_order_relaxed);
    // The release store publishes the generation written just above to any lookUp that acquires
    // the instance.
    slot.instance.store(instance, std::memory_order_release);
    // Slot 3 on first use gets generation 1 and the handle (1 << 10) | 3 = 1027. After retire
    // (generation 2) and reuse it gets generation 3 and the handle 3075, so 1027 no longer
    // matches.
    return reinterpret_cast<void*>((generation << kSlotBits) | i);
  }
  return nullptr;
}

Slot* slotOf(FFInstanceID handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  Slot& slot = slots[value & (kSlotCount - 1)];
  // Generation 0 never appears in a handle, so a null handle and any value below 1024 are refused.
  if ((value >> kSlotBits) == 0 ||
      slot.generation.load(std::memory_order_acquire) != (value >> kSlotBits))
    return nullptr;
  return &slot;
}

CFFGLPlugin* lookUp(FFInstanceID handle) {
  Slot* slot = slotOf(handle);
  return slot ? slot->instance.load(std::memory_order_acquire) : nullptr;
}

void retire(FFInstanceID handle) {
  std::lock_guard<std::mutex> lock(slotLock);
  if (Slot* slot = slotOf(handle)) {
    // Clearing the instance and raising the generation make the old handle fail from now on. The
    // slot counts as free for handOut again.
    slot->instance.store(nullptr, std::memory_order_release);
    slot->generation.fetch_add(1, std::memory_order_release);
  }
}

// Loaded once per process while the host's context is current; a failure is final.
bool loadGLEntryPoints() {
  // The state is function-local and static, so one attempt serves every instance in the process.
  static int state = 0;  // 0 not tried, 1 loaded, 2 failed
  if (state == 0) {
    // glewExperimental makes GLEW look up entry points even where its extension check would skip
    // them, which core-profile contexts need.
    glewExperimental = GL_TRUE;
    state = glewInit() == GLEW_OK ? 1 : 2;
  }
  return state == 1;
}

FFMixed instantiateGL(const FFGLViewportStruct* viewport) {
  // The prototype must exist first because the new instance's starting values are copied from its
  // parameter list.
  if (!registered || !viewport || !ensurePrototype()) return kFail;
  // Owned here until the host has its handle: a throw on the way deletes it.
  std::unique_ptr<CFFGLPlugin> instance(createInstance());
  if (!instance) return kFail;
  // Each instance starts from the defaults as the host sees them: strings for text types and
  // floats for all others. Any refusal aborts the instantiation.
  for (FFUInt32 i = 0; i < prototype->GetNumParams(); ++i) {
    const auto* param = prototype->GetParamInfo(i);
    const FFResult rc = isTextType(param->type)
                            ? instance->SetTextParameter(i, param->defaultText.c_str())
                            : instance->SetFloatParameter(i, param->defaultValue);
    if (rc != FF_SUCCESS) return kFail;
  }
  // The entry points are loaded before InitGL, which issues GL calls.
  if (!loadGLEntryPoints()) return kFail;
  bool initialised = false;
  try {
    initialised = instance->InitGL(viewport) == FF_SUCCESS;
  } catch (...) {
    // A throwing InitGL still gets its DeInitGL before the exception goes on to plugMain; the
    // unique_ptr then deletes the instance.
    instance->DeInitGL();
    throw;
  }
  // A failed InitGL, or a slot table with no free slot, ends in DeInitGL and the deletion of the
  // instance.
  void* handle = initialised ? handOut(instance.get()) : nullptr;
  if (!handle) {
    instance->DeInitGL();
    return kFail;
  }
  // From here the slot table owns the instance, and FF_DEINSTANTIATE_GL deletes it.
  instance.release();
  return fromPointer(handle);
}

FFMixed copyToHostBuffer(const std::string& text, const GetStringStruct* request) {
  if (!request || !request->stringBuffer.address || request->stringBuffer.maxToWrite == 0)
    return kFail;
  // At most maxToWrite bytes are copied and no terminator is added, so a text longer than the
  // buffer arrives cut.
  const size_t n = std::min<size_t>(text.size(), request->stringBuffer.maxToWrite);
  std::memcpy(request->stringBuffer.address, text.data(), n);
  return kSuccess;
}

// Hosts ask twice: first with no buffer for the size, then with a buffer of that size.
FFMixed thumbnail(GetThumbnailStruct* request) {
  if (!request) return kFail;
  const Thumbnail none;
  const Thumbnail& t = registered ? registered->GetThumbnail() : none;
  // Missing pixels or a zero side report a size of 0 and failure.
  if (!t.pixels || !t.width || !t.height) {
    request->width = request->height = 0;
    return kFail;  // "no thumbnail"
  }
  request->width = t.width;
  request->height = t.height;
  // The first call, with no buffer, only learns width and height. The second copies width * height
  // pixels into the host's buffer, which must hold that many.
  if (request->rgbaPixelBuffer)
    std::memcpy(request->rgbaPixelBuffer, t.pixels, size_t(t.width) * t.height * sizeof *t.pixels);
  return kSuccess;
}

// Calls that answer from the prototype; the instance argument is ignored.
FFMixed metadata(FFUInt32 code, FFMixed input) {
  CFFGLPlugin* proto = ensurePrototype();
  // Without a prototype, codes whose answer is a pointer fail with null and the rest with FF_FAIL.
  if (!proto) {
    switch (code) {
      case FF_GET_PARAMETER_NAME:
      case FF_GET_PARAMETER_ELEMENT_NAME:
      case FF_GET_FILE_PARAMETER_EXTENSION:
        return kNull;
      default:
        return kFail;
    }
  }
  switch (code) {
    case FF_GET_NUM_PARAMETERS:
      return fromUInt(proto->GetNumParams());
    case FF_GET_PARAMETER_NAME: {
      const auto* p = proto->GetParamInfo(lowBits(input));
      return p ? fromPointer(p->name.c_str()) : kNull;
    }
    case FF_GET_PARAMETER_DEFAULT: {
      const auto* p = proto->GetParamInfo(lowBits(input));
      if (!p) return kFail;
      return isTextType(p->type) ? fromPointer(p->defaultText.c_str()) : fromFloat(p->defaultValue);
    }
    case FF_GET_PARAMETER_TYPE: {
      const auto* p = proto->GetParamInfo(lowBits(input));
      return p ? fromUInt(p->type) : kFail;
    }
    case FF_GET_PARAMETER_USAGE:
      return proto->GetParamInfo(lowBits(input)) ? fromUInt(0) : kFail;
    case FF_GET_PLUGIN_CAPS:
      switch (lowBits(input)) {
        case FF_CAP_SET_TIME:
          return fromUInt(FF_TRUE);
        case FF_CAP_MINIMUM_INPUT_FRAMES:
          // A negative input count is reported as 0.
          return fromUInt(FFUInt32(std::max(proto->GetMinInputs(), 0)));
        case FF_CAP_MAXIMUM_INPUT_FRAMES:
          return fromUInt(FFUInt32(std::max(proto->GetMaxInputs(), 0)));
        case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
          return fromUInt(proto->SupportsTopLeftTextureOrientation() ? FF_TRUE : FF_FALSE);
        default:
          return fromUInt(FF_FALSE);
      }
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
      const auto* p = proto->GetParamInfo(lowBits(input));
      if (!p) return kFail;
      // An option parameter reports one element per label. Booleans, events and files report none,
      // and any other type reports one.
      switch (p->type) {
        case FF_TYPE_OPTION:
          return fromUInt(FFUInt32(p->elements.size()));
        case FF_TYPE_BOOLEAN:
        case FF_TYPE_EVENT:
        case FF_TYPE_FILE:
          return fromUInt(0);
        default:
          return fromUInt(1);
      }
    }
    case FF_GET_PARAMETER_ELEMENT_NAME: {
      const auto* request = pointerArg<GetParameterElementNameStruct>(input);
      if (!request) return kNull;
      const auto* p = proto->GetParamInfo(request->ParameterNumber);
      if (!p || request->ElementNumber >= p->elements.size()) return kNull;
      return fromPointer(p->elements[request->ElementNumber].name.c_str());
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
      const auto* request = pointerArg<GetParameterElementValueStruct>(input);
      if (!request) return kFail;
      const auto* p = proto->GetParamInfo(request->ParameterNumber);
      if (!p || request->ElementNumber >= p->elements.size()) return kFail;
      return fromFloat(p->elements[request->ElementNumber].value);
    }
    case FF_GET_RANGE: {
      auto* request = pointerArg<GetRangeStruct>(input);
      if (!request) return kFail;
      const auto* p = proto->GetParamInfo(request->parameterNumber);
      // An unknown parameter still succeeds, with the range 0 to 1.
      request->range.min = p ? p->minValue : 0.0f;
      request->range.max = p ? p->maxValue : 1.0f;
      return kSuccess;
    }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS: {
      const auto* p = proto->GetParamInfo(lowBits(input));
      // A parameter that is unknown or not a file reports 0 extensions rather than failure.
      return fromUInt(p && p->type == FF_TYPE_FILE ? FFUInt32(p->extensions.size()) : 0);
    }
    case FF_GET_FILE_PARAMETER_EXTENSION: {
      const auto* request = pointerArg<GetFileParameterExtensionStruct>(input);
      if (!request) return kNull;
      const auto* p = proto->GetParamInfo(request->ParameterNumber);
      if (!p || p->type != FF_TYPE_FILE || request->ExtensionNumber >= p->extensions.size())
        return kNull;
      return fromPointer(p->extensions[request->ExtensionNumber].c_str());
    }
    case FF_GET_PARAMETER_VISIBILITY:
      // Every declared parameter reports as visible.
      return proto->GetParamInfo(lowBits(input)) ? fromUInt(FF_TRUE) : kFail;
    case FF_GET_PARAM_GROUP: {
      const auto* request = pointerArg<GetStringStruct>(input);
      if (!request) return kFail;
      const auto* p = proto->GetParamInfo(request->parameterNumber);
      return copyToHostBuffer(p ? p->group : std::string(), request);
    }
    default:
      return kFail;
  }
}

// Calls on one live instance.
FFMixed instanceCall(FFUInt32 code, FFMixed input, CFFGLPlugin* instance) {
  switch (code) {
    case FF_GET_PARAMETER_DISPLAY: {
      // The index is checked against the prototype's parameters before the instance writes its
      // display text.
      if (!ensurePrototype() || !ensurePrototype()->GetParamInfo(lowBits(input))) return kNull;
      return fromPointer(instance->GetParameterDisplay(lowBits(input)));
    }
    case FF_SET_PARAMETER: {
      const auto* set = pointerArg<SetParameterStruct>(input);
      if (!set || !ensurePrototype()) return kFail;
      const auto* p = prototype->GetParamInfo(set->ParameterNumber);
      if (!p) return kFail;
      // Text and file values arrive as a char pointer in the full 8 bytes. All others arrive as
      // float bits in the low 32, read through lowBits so an uninitialised upper half does not
      // matter.
      if (isTextType(p->type))
        return fromUInt(instance->SetTextParameter(
            set->ParameterNumber, static_cast<const char*>(set->NewParameterValue.PointerValue)));
      return fromUInt(instance->SetFloatParameter(set->ParameterNumber,
                                                  floatBits(lowBits(set->NewParameterValue))));
    }
    case FF_GET_PARAMETER: {
      if (!ensurePrototype()) return kFail;
      const FFUInt32 index = lowBits(input);
      const auto* p = prototype->GetParamInfo(index);
      if (!p) return kFail;
      if (isTextType(p->type)) return fromPointer(instance->GetTextParameter(index));
      return fromFloat(instance->GetFloatParameter(index));
    }
    case FF_GET_INPUT_STATUS:
      return fromUInt(instance->GetInputStatus(lowBits(input)));
    case FF_PROCESS_OPENGL: {
      auto* gl = pointerArg<ProcessOpenGLStruct>(input);
      if (!gl) return kFail;
      // A host that never sent FF_CONNECT gets Connect called once, before the first frame.
      if (!instance->connected) {
        instance->Connect();
        instance->connected = true;
      }
      return fromUInt(instance->ProcessOpenGL(gl));
    }
    case FF_DEINSTANTIATE_GL: {
      // Deleted even when a hook throws; its handle was retired before this call.
      const std::unique_ptr<CFFGLPlugin> owned(instance);
      // When connected, Disconnect runs before DeInitGL.
      if (instance->connected) {
        instance->Disconnect();
        instance->connected = false;
      }
      instance->DeInitGL();
      return kSuccess;
    }
    case FF_SET_TIME: {
      const auto* time = pointerArg<const double>(input);
      // The input points to the host's double, which is read once here.
      return time ? fromUInt(instance->SetTime(*time)) : kFail;
    }
    case FF_CONNECT: {
      const FFResult rc = instance->Connect();
      if (rc == FF_SUCCESS) instance->connected = true;
      return fromUInt(rc);
    }
    case FF_DISCONNECT: {
      const FFResult rc = instance->Disconnect();
      if (rc == FF_SUCCESS) instance->connected = false;
      return fromUInt(rc);
    }
    case FF_RESIZE: {
      const auto* viewport = pointerArg<const FFGLViewportStruct>(input);
      return viewport ? fromUInt(instance->Resize(viewport)) : kFail;
    }
    case FF_SET_BEATINFO: {
      const auto* beat = pointerArg<const SetBeatinfoStruct>(input);
      if (!beat) return kFail;
      instance->SetBeatInfo(beat->bpm, beat->barPhase);
      return kSuccess;
    }
    case FF_SET_HOSTINFO: {
      const auto* host = pointerArg<const SetHostinfoStruct>(input);
      if (!host) return kFail;
      instance->SetHostInfo(host->name, host->version);
      return kSuccess;
    }
    case FF_SET_SAMPLERATE:
      instance->SetSampleRate(lowBits(input));
      return kSuccess;
    case FF_GET_PARAMETER_EVENTS: {
      // Nothing ever changes a parameter's visibility or elements after load.
      auto* events = pointerArg<GetParamEventsStruct>(input);
      if (!events) return kFail;
      events->numEvents = 0;
      return kSuccess;
    }
    default:
      return kFail;  // 37 (no buffer parameters), 49 (no cap to enable), 51, unknown
  }
}

FFMixed dispatch(FFUInt32 code, FFMixed input, FFInstanceID instanceID) {
  switch (code) {
    case FF_GET_INFO:
      // The info calls return pointers into the registered info object, so they stay valid as long
      // as that object lives.
      return registered ? fromPointer(registered->GetPluginInfo()) : kFail;
    case FF_GET_EXTENDED_INFO:
      return registered ? fromPointer(registered->GetPluginExtendedInfo()) : kFail;
    case FF_INITIALISE_V2:
      return ensurePrototype() ? kSuccess : kFail;
    case FF_DEINITIALISE:
      // The prototype is deleted even when no info is registered; the result only reports whether
      // info existed.
      delete prototype;
      prototype = nullptr;
      return registered ? kSuccess : kFail;
    case FF_GET_PLUGIN_SHORT_NAME:
      return kNull;
    case FF_INSTANTIATE_GL:
      return instantiateGL(pointerArg<const FFGLViewportStruct>(input));
    case FF_GET_NUM_PARAMETERS:
    case FF_GET_PARAMETER_NAME:
    case FF_GET_PARAMETER_DEFAULT:
    case FF_GET_PARAMETER_TYPE:
    case FF_GET_PARAMETER_USAGE:
    case FF_GET_PLUGIN_CAPS:
    case FF_GET_NUM_PARAMETER_ELEMENTS:
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE:
    case FF_GET_RANGE:
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_FILE_PARAMETER_EXTENSION:
    case FF_GET_PARAM_GROUP:
      return metadata(code, input);
    case FF_GET_PARAMETER_VISIBILITY:
      // Visibility never changes per instance, so the prototype answers for all.
      return metadata(code, input);
    case FF_GET_THUMBNAIL:
      return thumbnail(pointerArg<GetThumbnailStruct>(input));
    case FF_GET_NUM_ELEMENT_SEPARATORS:
      // No option list has separators.
      return fromUInt(0);
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
      return kFail;
    default:
      break;
  }
  // Codes not answered above, FF_INITIALISE among them, need a live handle, and a stale or unknown
  // handle fails here. On a live handle FF_INITIALISE still fails, in instanceCall's default.
  CFFGLPlugin* instance = lookUp(instanceID);
  if (!instance) return kFail;
  // The handle is retired before the call, so no other lookup finds the instance while it is torn
  // down and deleted.
  if (code == FF_DEINSTANTIATE_GL) retire(instanceID);
  return instanceCall(code, input, instance);
}

}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name,
                                 FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 pluginMajor,
                                 FFUInt32 pluginMinor, FFUInt32 pluginType,
                                 const char* description, const char* about,
                                 Thumbnail thumbnail)
    : factory_(factory), thumbnail_(thumbnail) {
  info_.APIMajorVersion = apiMajor;
  info_.APIMinorVersion = apiMinor;
  // strncpy pads the fixed arrays with zeros. A name of 16 or more bytes fills all 16 with no
  // terminator, as the structure allows.
  std::strncpy(info_.PluginUniqueID, uniqueId ? uniqueId : "", sizeof info_.PluginUniqueID);
  std::strncpy(info_.PluginName, name ? name : "", sizeof info_.PluginName);
  info_.PluginType = pluginType;
  extended_.PluginMajorVersion = pluginMajor;
  extended_.PluginMinorVersion = pluginMinor;
  extended_.Description = description;
  extended_.About = about;
  extended_.FreeFrameExtendedDataSize = 0;
  extended_.FreeFrameExtendedDataBlock = nullptr;
  // plugMain uses the last info object constructed. Its destructor clears the pointer only while
  // it is still the registered one.
  registered = this;
}

CFFGLPluginInfo::~CFFGLPluginInfo() {
  if (registered == this) registered = nullptr;
}

const CFFGLPluginInfo* registeredPluginInfo() { return registered; }

const CFFGLPluginManager::ParamInfo* CFFGLPluginManager::GetParamInfo(FFUInt32 index) const {
  return index < params_.size() ? &params_[index] : nullptr;
}

void CFFGLPluginManager::SetParamInfo(FFUInt32 index, ParamInfo info) {
  // Indices below the new one that were never set are filled with default ParamInfo entries.
  if (index >= params_.size()) params_.resize(size_t(index) + 1);
  params_[index] = std::move(info);
}

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeft_(supportTopLeftTextureOrientation) {}

CFFGLPlugin::~CFFGLPlugin() = default;

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport) currentViewport = *viewport;
  return FF_SUCCESS;
}
FFResult CFFGLPlugin::DeInitGL() { return FF_SUCCESS; }
const char* CFFGLPlugin::GetParameterDisplay(FFUInt32) { return ""; }
FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) { return FF_FAIL; }
FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) { return FF_FAIL; }
float CFFGLPlugin::GetFloatParameter(FFUInt32) { return 0.0f; }
const char* CFFGLPlugin::GetTextParameter(FFUInt32) { return ""; }
FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) { return FF_FAIL; }
FFResult CFFGLPlugin::SetTime(double time) {
  hostTime = time;
  return FF_SUCCESS;
}
void CFFGLPlugin::SetBeatInfo(float, float) {}
void CFFGLPlugin::SetHostInfo(const char*, const char*) {}
void CFFGLPlugin::SetSampleRate(FFUInt32) {}
FFResult CFFGLPlugin::GetInputStatus(FFUInt32 channel) {
  // Channels below GetMaxInputs, with a negative count treated as 0, are in use; any other channel
  // fails.
  return channel < FFUInt32(std::max(GetMaxInputs(), 0)) ? FF_INPUT_INUSE : FF_FAIL;
}
FFResult CFFGLPlugin::Connect() { return FF_SUCCESS; }
FFResult CFFGLPlugin::Disconnect() { return FF_SUCCESS; }
FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport) currentViewport = *viewport;
  return FF_SUCCESS;
}

}  // namespace kes::ffgl

using namespace kes::ffgl;

KES_FFGL_EXPORT FFMixed KES_FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                                FFInstanceID instanceID) {
  // An exception escaping into the host would take the host down with us.
  try {
    return dispatch(functionCode, inputValue, instanceID);
  } catch (...) {
    // Codes that answer with a pointer fail with null, and the rest with FF_FAIL, as they do on
    // their normal failure paths.
    switch (functionCode) {
      case FF_GET_PARAMETER_NAME:
      case FF_GET_PLUGIN_SHORT_NAME:
      case FF_GET_PARAMETER_ELEMENT_NAME:
      case FF_GET_FILE_PARAMETER_EXTENSION:
        return kNull;
      default:
        return kFail;
    }
  }
}

KES_FFGL_EXPORT void KES_FFGL_CALL SetLogCallback(PFNLog logCallback) {
  kes::setLogCallback(logCallback);
}

#ifndef _WIN32
// The preview tool of the Linux build records only once the instance has drawn what it
// was asked for; the shipped DLLs export the two FFGL entry points alone. 1 when settled,
// 0 while work is under way, FF_FAIL for a handle that is not a live instance.
KES_FFGL_EXPORT FFUInt32 kesInstanceSettled(FFInstanceID instanceID) {
  CFFGLPlugin* instance = lookUp(instanceID);
  if (!instance) return FF_FAIL;
  try {
    // An exception from Settled is reported as FF_FAIL instead of reaching the caller.
    return instance->Settled() ? 1 : 0;
  } catch (...) {
    return FF_FAIL;
  }
}
#endif
