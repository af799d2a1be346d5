// The FFGL 2.1 binary interface as the host sees it: integer types, result codes,
// function codes and the structures passed through plugMain. Layouts are natural
// alignment; the sizes below are those of 64-bit Windows, which hosts rely on.
#pragma once

#include <cstdint>

namespace kes::ffgl {

using FFUInt32 = uint32_t;
using FFUInt64 = uint64_t;
using FFResult = FFUInt32;
using FFInstanceID = void*;

// 8 bytes on 64-bit: integers travel in the low 32 bits, pointers in all of it.
union FFMixed {
  FFUInt32 UIntValue;
  void* PointerValue;
};

constexpr FFResult FF_SUCCESS = 0;
constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;

constexpr FFUInt32 FF_EFFECT = 0;
constexpr FFUInt32 FF_SOURCE = 1;
constexpr FFUInt32 FF_MIXER = 2;

// Function codes (first argument of plugMain).
enum Code : FFUInt32 {
  FF_GET_INFO = 0,
  FF_INITIALISE = 1,  // FFGL 1.x: refused on purpose so 1.x hosts skip a 2.x plug-in
  FF_DEINITIALISE = 2,
  FF_PROCESSFRAME = 3,
  FF_GET_NUM_PARAMETERS = 4,
  FF_GET_PARAMETER_NAME = 5,
  FF_GET_PARAMETER_DEFAULT = 6,
  FF_GET_PARAMETER_DISPLAY = 7,
  FF_SET_PARAMETER = 8,
  FF_GET_PARAMETER = 9,
  FF_GET_PLUGIN_CAPS = 10,
  FF_INSTANTIATE = 11,
  FF_DEINSTANTIATE = 12,
  FF_GET_EXTENDED_INFO = 13,
  FF_PROCESSFRAMECOPY = 14,
  FF_GET_PARAMETER_TYPE = 15,
  FF_GET_INPUT_STATUS = 16,
  FF_PROCESS_OPENGL = 17,
  FF_INSTANTIATE_GL = 18,
  FF_DEINSTANTIATE_GL = 19,
  FF_SET_TIME = 20,
  FF_CONNECT = 21,
  FF_DISCONNECT = 22,
  FF_RESIZE = 23,
  FF_GET_NUM_PARAMETER_ELEMENTS = 31,
  FF_GET_PARAMETER_USAGE = 32,
  FF_GET_PLUGIN_SHORT_NAME = 33,
  FF_INITIALISE_V2 = 34,
  FF_GET_PARAMETER_ELEMENT_NAME = 35,
  FF_GET_PARAMETER_ELEMENT_VALUE = 36,
  FF_SET_PARAMETER_ELEMENT_VALUE = 37,
  FF_SET_BEATINFO = 38,
  FF_SET_HOSTINFO = 39,
  FF_SET_SAMPLERATE = 40,
  FF_GET_RANGE = 41,
  FF_GET_THUMBNAIL = 42,
  FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
  FF_GET_FILE_PARAMETER_EXTENSION = 44,
  FF_GET_PARAMETER_VISIBILITY = 45,
  FF_GET_PARAMETER_EVENTS = 46,
  FF_GET_NUM_ELEMENT_SEPARATORS = 47,
  FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
  FF_ENABLE_PLUGIN_CAP = 49,
  FF_GET_PARAM_GROUP = 50,
  FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Capabilities (argument of FF_GET_PLUGIN_CAPS).
constexpr FFUInt32 FF_CAP_SET_TIME = 5;
constexpr FFUInt32 FF_CAP_MINIMUM_INPUT_FRAMES = 10;
constexpr FFUInt32 FF_CAP_MAXIMUM_INPUT_FRAMES = 11;
constexpr FFUInt32 FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16;

// Parameter types.
constexpr FFUInt32 FF_TYPE_BOOLEAN = 0;
constexpr FFUInt32 FF_TYPE_EVENT = 1;
constexpr FFUInt32 FF_TYPE_RED = 2;
constexpr FFUInt32 FF_TYPE_GREEN = 3;
constexpr FFUInt32 FF_TYPE_BLUE = 4;
constexpr FFUInt32 FF_TYPE_STANDARD = 10;
constexpr FFUInt32 FF_TYPE_OPTION = 11;
constexpr FFUInt32 FF_TYPE_INTEGER = 13;
constexpr FFUInt32 FF_TYPE_FILE = 14;
constexpr FFUInt32 FF_TYPE_TEXT = 100;
constexpr FFUInt32 FF_TYPE_ALPHA = 203;

// Text and file values travel as char pointers, every other type as float bits.
constexpr bool isTextType(FFUInt32 type) { return type == FF_TYPE_TEXT || type == FF_TYPE_FILE; }

struct PluginInfoStruct {
  FFUInt32 APIMajorVersion;
  FFUInt32 APIMinorVersion;
  char PluginUniqueID[4];  // not zero-terminated
  char PluginName[16];     // not zero-terminated when 16 long
  FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct {
  FFUInt32 PluginMajorVersion;
  FFUInt32 PluginMinorVersion;
  const char* Description;
  const char* About;
  FFUInt32 FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct SetParameterStruct {
  FFUInt32 ParameterNumber;
  FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

struct FFGLViewportStruct {
  FFUInt32 x, y, width, height;  // bottom-left origin
};

struct RangeStruct {
  float min, max;
};

struct GetRangeStruct {
  FFUInt32 parameterNumber;
  RangeStruct range;
};

struct FFGLTextureStruct {
  FFUInt32 Width, Height;                  // the picture
  FFUInt32 HardwareWidth, HardwareHeight;  // the GL texture holding it (may be larger)
  FFUInt32 Handle;                         // GL_TEXTURE_2D name
};

struct ProcessOpenGLStruct {
  FFUInt32 numInputTextures;
  FFGLTextureStruct** inputTextures;  // entries may be null
  FFUInt32 HostFBO;
};

struct StringBufferStruct {
  char* address;
  FFUInt32 maxToWrite;  // without a terminator, which the plug-in never writes
};

struct GetStringStruct {
  FFUInt32 parameterNumber;
  StringBufferStruct stringBuffer;
};

struct GetParameterElementNameStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
};
using GetParameterElementValueStruct = GetParameterElementNameStruct;

struct SetParameterElementValueStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
  FFMixed NewParameterValue;
};

struct GetThumbnailStruct {
  FFUInt32 width, height;
  void* rgbaPixelBuffer;
};

struct GetFileParameterExtensionStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ExtensionNumber;
};

struct ParamEventStruct {
  FFUInt32 ParameterNumber;
  FFUInt64 eventFlags;
};

struct GetParamEventsStruct {
  FFUInt32 numEvents;  // in: capacity of events; out: records written (or pending)
  ParamEventStruct* events;
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(FFMixed) == 8);
static_assert(sizeof(PluginInfoStruct) == 32);
static_assert(sizeof(PluginExtendedInfoStruct) == 40);
static_assert(sizeof(SetParameterStruct) == 16);
static_assert(sizeof(SetHostinfoStruct) == 16);
static_assert(sizeof(GetRangeStruct) == 12);
static_assert(sizeof(FFGLTextureStruct) == 20);
static_assert(sizeof(ProcessOpenGLStruct) == 24);
static_assert(sizeof(GetStringStruct) == 24);
static_assert(sizeof(SetParameterElementValueStruct) == 16);
static_assert(sizeof(GetThumbnailStruct) == 16);
static_assert(sizeof(ParamEventStruct) == 16);
static_assert(sizeof(GetParamEventsStruct) == 16);
#endif

}  // namespace kes::ffgl

// Hosts declare the exports __stdcall; on 64-bit Windows that is the one standard
// convention anyway, so only a 32-bit build would need it spelled out.
#if defined(_WIN32) && !defined(_WIN64)
#define KES_FFGL_CALL __stdcall
#else
#define KES_FFGL_CALL
#endif
#ifdef _WIN32
#define KES_FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define KES_FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using PFNLog = void(KES_FFGL_CALL*)(const char* message);

KES_FFGL_EXPORT kes::ffgl::FFMixed KES_FFGL_CALL plugMain(kes::ffgl::FFUInt32 functionCode,
                                                           kes::ffgl::FFMixed inputValue,
                                                           kes::ffgl::FFInstanceID instanceID);
KES_FFGL_EXPORT void KES_FFGL_CALL SetLogCallback(PFNLog logCallback);
