// The host contract, driven through plugMain with the probe plug-in linked in.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "frame/log.h"
#include "tests/frame/ffgl_test_util.h"
#include "tests/frame/probe/probe_plugin.h"
#include "tests/support/gl_context.h"

namespace {

using namespace kes::test;

// Lines passed to the log callback are gathered here; tests clear it before the calls they watch.
std::vector<std::string> logLines;
void captureLog(const char* line) { logLines.emplace_back(line); }

TEST(Entry, InformationAndExtendedInformation) {
  const auto* info = reinterpret_cast<const PluginInfoStruct*>(call(FF_GET_INFO));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  EXPECT_EQ(std::string(info->PluginUniqueID, 4), "KPRB");
  EXPECT_EQ(std::string(info->PluginName, 9), "Kes Probe");
  EXPECT_EQ(info->PluginName[9], '\0') << "short names are zero-filled";
  EXPECT_EQ(info->PluginType, FF_EFFECT);

  const auto* ext = reinterpret_cast<const PluginExtendedInfoStruct*>(call(FF_GET_EXTENDED_INFO));
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->PluginMajorVersion, 1u);
  EXPECT_EQ(ext->PluginMinorVersion, 0u);
  EXPECT_STREQ(ext->Description, "Probe plug-in for host-contract tests.");
  EXPECT_STREQ(ext->About, "Kestrune test suite");
  EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
  EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);

  // FF_INITIALISE_V2 can be called again with the same result, while the 1.x initialise code is
  // refused, so older hosts do not load the plug-in.
  EXPECT_EQ(call(FF_INITIALISE_V2), FF_SUCCESS);
  EXPECT_EQ(call(FF_INITIALISE_V2), FF_SUCCESS) << "idempotent";
  EXPECT_EQ(call(FF_INITIALISE), kFail64) << "FFGL 1.x hosts must skip us";
}

TEST(Entry, MetadataComesFromThePrototype) {
  ASSERT_EQ(call(FF_INITIALISE_V2), FF_SUCCESS);
  // Metadata queries are answered by the prototype instance, so the constructor count must not
  // change across them.
  const int before = probeKnobs().constructed;
  EXPECT_EQ(call(FF_GET_NUM_PARAMETERS), uint64_t(kProbeParamCount));
  EXPECT_EQ(probeKnobs().constructed, before) << "the prototype answers, nothing new is made";

  struct Row {
    FFUInt32 index;
    const char* name;
    FFUInt32 type;
    float defaultValue;  // float types
    float min, max;
    FFUInt32 elements;
    const char* group;
  };
  const Row rows[] = {
      {kBackground, "Background", FF_TYPE_OPTION, 0, 0, 2, 3, ""},
      {kMix, "Mix", FF_TYPE_STANDARD, 0.5f, 0, 1, 1, ""},
      {kCount, "Count", FF_TYPE_INTEGER, 3, 1, 10, 1, ""},
      {kFlash, "Flash", FF_TYPE_EVENT, 0, 0, 1, 0, ""},
      {kInvert, "Invert", FF_TYPE_BOOLEAN, 0, 0, 1, 0, ""},
      {kCaption, "Caption", FF_TYPE_TEXT, 0, 0, 1, 1, ""},
      {kPicture, "Picture", FF_TYPE_FILE, 0, 0, 1, 0, ""},
      {kTint, "Tint", FF_TYPE_RED, 1, 0, 1, 1, "Look"},
      {kTint + 1, "Tint G", FF_TYPE_GREEN, 0.5f, 0, 1, 1, "Look"},
      {kTint + 2, "Tint B", FF_TYPE_BLUE, 0.25f, 0, 1, 1, "Look"},
      {kTint + 3, "Tint A", FF_TYPE_ALPHA, 1, 0, 1, 1, "Look"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(callString(FF_GET_PARAMETER_NAME, uintArg(r.index)), r.name);
    EXPECT_EQ(call(FF_GET_PARAMETER_TYPE, uintArg(r.index)), r.type);
    EXPECT_EQ(call(FF_GET_PARAMETER_USAGE, uintArg(r.index)), 0u);
    EXPECT_EQ(call(FF_GET_NUM_PARAMETER_ELEMENTS, uintArg(r.index)), r.elements);
    EXPECT_EQ(call(FF_GET_PARAMETER_VISIBILITY, uintArg(r.index)), 1u);
    if (!isTextType(r.type)) {
      EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER_DEFAULT, uintArg(r.index), nullptr)),
                r.defaultValue);
    }
    // The range is preset to -9 so a call that wrote nothing would fail the comparison.
    GetRangeStruct range{r.index, {-9, -9}};
    EXPECT_EQ(call(FF_GET_RANGE, ptrArg(&range)), FF_SUCCESS);
    EXPECT_EQ(range.range.min, r.min);
    EXPECT_EQ(range.range.max, r.max);
    char group[8] = {};
    // The buffer holds 8 bytes but reports 7, so the zero at the end survives for the string
    // comparison.
    GetStringStruct g{r.index, {group, sizeof group - 1}};
    EXPECT_EQ(call(FF_GET_PARAM_GROUP, ptrArg(&g)), FF_SUCCESS);
    EXPECT_STREQ(group, r.group);
  }
  EXPECT_STREQ(callString(FF_GET_PARAMETER_DEFAULT, uintArg(kCaption)), "hello");
  EXPECT_STREQ(callString(FF_GET_PARAMETER_DEFAULT, uintArg(kPicture)), "");

  const char* labels[] = {"Video", "Transparent", "Black"};
  for (FFUInt32 e = 0; e < 3; ++e) {
    GetParameterElementNameStruct element{kBackground, e};
    EXPECT_STREQ(callString(FF_GET_PARAMETER_ELEMENT_NAME, ptrArg(&element)), labels[e]);
    EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER_ELEMENT_VALUE, ptrArg(&element), nullptr)),
              float(e));
  }
  // Index 3 is one past the last of the three labels, so the name comes back null and the value
  // fails.
  GetParameterElementNameStruct noElement{kBackground, 3};
  EXPECT_EQ(callString(FF_GET_PARAMETER_ELEMENT_NAME, ptrArg(&noElement)), nullptr);
  EXPECT_EQ(call(FF_GET_PARAMETER_ELEMENT_VALUE, ptrArg(&noElement)), kFail64);

  EXPECT_EQ(call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, uintArg(kPicture)), 2u);
  EXPECT_EQ(call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, uintArg(kCaption)), 0u);
  // Extension numbers start at 0, so 1 is the second of the two extensions and 2 is past the end.
  GetFileParameterExtensionStruct ext{kPicture, 1};
  EXPECT_STREQ(callString(FF_GET_FILE_PARAMETER_EXTENSION, ptrArg(&ext)), "jpg");
  ext.ExtensionNumber = 2;
  EXPECT_EQ(callString(FF_GET_FILE_PARAMETER_EXTENSION, ptrArg(&ext)), nullptr);

  // Group names are copied without a terminator, cut to what the host allows.
  char cut[4] = {'x', 'x', 'x', 'x'};
  // A capacity of 2 lets only "Lo" be copied; no terminator is written, so the remaining bytes
  // keep their 'x'.
  GetStringStruct g{kTint, {cut, 2}};
  EXPECT_EQ(call(FF_GET_PARAM_GROUP, ptrArg(&g)), FF_SUCCESS);
  EXPECT_EQ(std::string(cut, 4), "Loxx");

  EXPECT_EQ(call(FF_GET_PLUGIN_CAPS, uintArg(FF_CAP_SET_TIME)), 1u);
  EXPECT_EQ(call(FF_GET_PLUGIN_CAPS, uintArg(FF_CAP_MINIMUM_INPUT_FRAMES)), 0u);
  EXPECT_EQ(call(FF_GET_PLUGIN_CAPS, uintArg(FF_CAP_MAXIMUM_INPUT_FRAMES)), 0u);
  EXPECT_EQ(call(FF_GET_PLUGIN_CAPS, uintArg(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION)), 0u);
  // Capability code 4 is not among the named ones and reads as 0, as FF_GET_PLUGIN_SHORT_NAME
  // does.
  EXPECT_EQ(call(FF_GET_PLUGIN_CAPS, uintArg(4)), 0u);
  EXPECT_EQ(call(FF_GET_PLUGIN_SHORT_NAME), 0u);
}

TEST(Entry, DeinitialiseDropsThePrototypeAndMetadataBringsItBack) {
  ASSERT_EQ(call(FF_INITIALISE_V2), FF_SUCCESS);
  const int destroyed = probeKnobs().destroyed;
  const int constructed = probeKnobs().constructed;
  // FF_DEINITIALISE destroys the prototype; the next metadata query builds a new one, and no
  // prototype ever has setupGL called.
  EXPECT_EQ(call(FF_DEINITIALISE), FF_SUCCESS);
  EXPECT_EQ(probeKnobs().destroyed, destroyed + 1);
  EXPECT_EQ(call(FF_GET_NUM_PARAMETERS), uint64_t(kProbeParamCount));
  EXPECT_EQ(probeKnobs().constructed, constructed + 1);
  EXPECT_EQ(probeKnobs().setupCalls, 0) << "the prototype never gets GL";
}

// Bad input of every kind answers failure (or null), never a crash.
TEST(Entry, RobustnessTable) {
  ASSERT_EQ(call(FF_INITIALISE_V2), FF_SUCCESS);
  // The frame, time, beat, host, viewport and string structures are valid, so each failure below
  // comes from the missing instance, the null argument or the bad index being tested.
  ProcessOpenGLStruct frame{};
  double time = 1.0;
  SetParameterStruct set{};
  SetBeatinfoStruct beat{120, 0};
  SetHostinfoStruct host{"h", "1"};
  FFGLViewportStruct viewport{0, 0, 16, 16};
  GetParamEventsStruct events{};
  char buffer[8] = {};
  GetStringStruct str{0, {buffer, 7}};
  struct Case {
    const char* label;
    FFUInt32 code;
    FFMixed input;
    uint64_t expected;
  };
  const Case cases[] = {
      // Instance calls without an instance.
      {"display", FF_GET_PARAMETER_DISPLAY, uintArg(0), kFail64},
      {"set", FF_SET_PARAMETER, ptrArg(&set), kFail64},
      {"get", FF_GET_PARAMETER, uintArg(0), kFail64},
      {"input status", FF_GET_INPUT_STATUS, uintArg(0), kFail64},
      {"frame", FF_PROCESS_OPENGL, ptrArg(&frame), kFail64},
      {"deinstantiate", FF_DEINSTANTIATE_GL, uintArg(0), kFail64},
      {"time", FF_SET_TIME, ptrArg(&time), kFail64},
      {"connect", FF_CONNECT, uintArg(0), kFail64},
      {"disconnect", FF_DISCONNECT, uintArg(0), kFail64},
      {"resize", FF_RESIZE, ptrArg(&viewport), kFail64},
      {"element value set", FF_SET_PARAMETER_ELEMENT_VALUE, ptrArg(&set), kFail64},
      {"beat before instantiate", FF_SET_BEATINFO, ptrArg(&beat), kFail64},
      {"host info", FF_SET_HOSTINFO, ptrArg(&host), kFail64},
      {"sample rate", FF_SET_SAMPLERATE, uintArg(48000), kFail64},
      {"events", FF_GET_PARAMETER_EVENTS, ptrArg(&events), kFail64},
      {"enable cap", FF_ENABLE_PLUGIN_CAP, uintArg(16), kFail64},
      {"display name", FF_GET_PARAM_DISPLAY_NAME, ptrArg(&str), kFail64},
      // Null structures and bad indices.
      {"instantiate without viewport", FF_INSTANTIATE_GL, ptrArg(nullptr), kFail64},
      {"range without struct", FF_GET_RANGE, ptrArg(nullptr), kFail64},
      {"group without struct", FF_GET_PARAM_GROUP, ptrArg(nullptr), kFail64},
      {"element name without struct", FF_GET_PARAMETER_ELEMENT_NAME, ptrArg(nullptr), 0},
      {"extension without struct", FF_GET_FILE_PARAMETER_EXTENSION, ptrArg(nullptr), 0},
      {"thumbnail without struct", FF_GET_THUMBNAIL, ptrArg(nullptr), kFail64},
      {"type of index 99", FF_GET_PARAMETER_TYPE, uintArg(99), kFail64},
      {"name of index 99", FF_GET_PARAMETER_NAME, uintArg(99), 0},
      {"default of index 99", FF_GET_PARAMETER_DEFAULT, uintArg(99), kFail64},
      {"usage of index 99", FF_GET_PARAMETER_USAGE, uintArg(99), kFail64},
      {"elements of index 99", FF_GET_NUM_PARAMETER_ELEMENTS, uintArg(99), kFail64},
      {"visibility of index 99", FF_GET_PARAMETER_VISIBILITY, uintArg(99), kFail64},
      {"extensions of index 99", FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, uintArg(99), 0},
      // Legacy and unknown codes.
      {"legacy frame", FF_PROCESSFRAME, uintArg(0), kFail64},
      {"legacy instantiate", FF_INSTANTIATE, uintArg(0), kFail64},
      {"legacy deinstantiate", FF_DEINSTANTIATE, uintArg(0), kFail64},
      {"legacy frame copy", FF_PROCESSFRAMECOPY, uintArg(0), kFail64},
      {"code 24", 24, uintArg(0), kFail64},
      {"code 52", 52, uintArg(0), kFail64},
      {"code 0xFFFFFFFF", 0xFFFFFFFFu, uintArg(0), kFail64},
      // 2.2 codes a newer host may ask.
      {"separators", FF_GET_NUM_ELEMENT_SEPARATORS, uintArg(0), 0},
      {"separator index", FF_GET_SEPARATOR_ELEMENT_INDEX, ptrArg(&set), kFail64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raw(plugMain(c.code, c.input, nullptr)), c.expected) << c.label;
  }
  // An unknown index still gets FF_SUCCESS and the default 0 to 1 range, overwriting the -1
  // presets.
  GetRangeStruct range{99, {-1, -1}};
  EXPECT_EQ(call(FF_GET_RANGE, ptrArg(&range)), FF_SUCCESS) << "unknown index: default range";
  EXPECT_EQ(range.range.min, 0.0f);
  EXPECT_EQ(range.range.max, 1.0f);
  // The thumbnail request fails, but its width and height are first set to 0, so a host that reads
  // them anyway sees an empty image.
  GetThumbnailStruct thumb{7, 7, nullptr};
  EXPECT_EQ(call(FF_GET_THUMBNAIL, ptrArg(&thumb)), kFail64) << "no thumbnail";
  EXPECT_EQ(thumb.width, 0u);
  EXPECT_EQ(thumb.height, 0u);
}

// Parameter calls on an instance that never saw GL; instantiation itself is a GL test.
class EntryInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    // Counters and failure switches start clean, and the log is captured, before the instance is
    // made, so the tests see only what instantiation did.
    probeKnobs() = ProbeKnobs{};
    logLines.clear();
    kes::setLogCallback(captureLog);
    FFGLViewportStruct viewport{0, 0, 32, 16};
    // A null PointerValue means instantiation failed; each test asserts it is non-null before
    // going on.
    instance = plugMain(FF_INSTANTIATE_GL, ptrArg(&viewport), nullptr).PointerValue;
  }
  void TearDown() override {
    // TearDown deletes the instance through the host call, so a test that made none skips the
    // delete.
    if (instance) {
      EXPECT_EQ(call(FF_DEINSTANTIATE_GL, uintArg(0), instance), FF_SUCCESS);
    }
    kes::setLogCallback(nullptr);
    probeKnobs() = ProbeKnobs{};
  }
  void* instance = nullptr;
};

TEST_F(EntryInstance, DefaultsArePushedInIndexOrderThroughTheSetCalls) {
  ASSERT_NE(instance, nullptr);
  // Ensures the low 32 bits of the FF_GET_INFO answer are not all ones.
  ASSERT_NE(raw(plugMain(FF_GET_INFO, uintArg(0), nullptr)) & 0xFFFFFFFFu, 0xFFFFFFFFu);
  std::vector<int> expected;
  // Instantiation sends every default through the same set calls a host uses, once per parameter
  // from index 0 upward, so setOrder must be 0 to count - 1.
  for (int i = 0; i < kProbeParamCount; ++i) expected.push_back(i);
  EXPECT_EQ(probeKnobs().setOrder, expected);
  EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER, uintArg(kMix), instance)), 0.5f);
  EXPECT_STREQ(callString(FF_GET_PARAMETER, uintArg(kCaption), instance), "hello");
  EXPECT_EQ(probeKnobs().setupCalls, 1);
  EXPECT_TRUE(logLines.empty());
}

TEST_F(EntryInstance, ParametersTravelAsFloatBitsOrText) {
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(setFloat(instance, kMix, 0.25f), FF_SUCCESS);
  EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER, uintArg(kMix), instance)), 0.25f);
  EXPECT_STREQ(callString(FF_GET_PARAMETER_DISPLAY, uintArg(kMix), instance), "0.250");
  EXPECT_EQ(setText(instance, kCaption, "Wörds"), FF_SUCCESS);
  EXPECT_STREQ(callString(FF_GET_PARAMETER, uintArg(kCaption), instance), "Wörds");
  EXPECT_EQ(setText(instance, kPicture, "C:\\pics\\logo.png"), FF_SUCCESS);
  EXPECT_STREQ(callString(FF_GET_PARAMETER_DISPLAY, uintArg(kPicture), instance),
               "C:\\pics\\logo.png");
  // A null text pointer is taken as the empty string, not as a failure.
  EXPECT_EQ(setText(instance, kCaption, nullptr), FF_SUCCESS) << "null is empty text";
  EXPECT_STREQ(callString(FF_GET_PARAMETER, uintArg(kCaption), instance), "");

  // 10000 bytes are accepted and cut to the 8192-byte limit.
  const std::string longText(10000, 'w');
  EXPECT_EQ(setText(instance, kCaption, longText.c_str()), FF_SUCCESS);
  EXPECT_EQ(std::string(callString(FF_GET_PARAMETER, uintArg(kCaption), instance)).size(), 8192u);

  // Non-finite floats are refused and 0.25 stays stored; a null SetParameterStruct fails as well.
  EXPECT_EQ(setFloat(instance, kMix, std::numeric_limits<float>::quiet_NaN()), kFail64);
  EXPECT_EQ(setFloat(instance, kMix, std::numeric_limits<float>::infinity()), kFail64);
  EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER, uintArg(kMix), instance)), 0.25f);
  EXPECT_EQ(setFloat(instance, 99, 0.5f), kFail64);
  EXPECT_EQ(call(FF_GET_PARAMETER, uintArg(99), instance), kFail64);
  EXPECT_EQ(callString(FF_GET_PARAMETER_DISPLAY, uintArg(99), instance), nullptr);
  EXPECT_EQ(call(FF_SET_PARAMETER, ptrArg(nullptr), instance), kFail64);

  // Calls a host makes between frames; each answers and none disturbs the instance.
  double time = 12.5;
  EXPECT_EQ(call(FF_SET_TIME, ptrArg(&time), instance), FF_SUCCESS);
  EXPECT_EQ(call(FF_SET_TIME, ptrArg(nullptr), instance), kFail64);
  SetBeatinfoStruct beat{128, 0.5f};
  EXPECT_EQ(call(FF_SET_BEATINFO, ptrArg(&beat), instance), FF_SUCCESS);
  SetHostinfoStruct host{"Test Host", "1.0"};
  EXPECT_EQ(call(FF_SET_HOSTINFO, ptrArg(&host), instance), FF_SUCCESS);
  EXPECT_EQ(call(FF_SET_SAMPLERATE, uintArg(48000), instance), FF_SUCCESS);
  EXPECT_EQ(call(FF_CONNECT, uintArg(0), instance), FF_SUCCESS);
  EXPECT_EQ(call(FF_DISCONNECT, uintArg(0), instance), FF_SUCCESS);
  EXPECT_EQ(call(FF_RESIZE, ptrArg(nullptr), instance), kFail64);
  // numEvents is preset to 5 so the answer of 0 shows that the call wrote it.
  GetParamEventsStruct events{5, nullptr};
  EXPECT_EQ(call(FF_GET_PARAMETER_EVENTS, ptrArg(&events), instance), FF_SUCCESS);
  EXPECT_EQ(events.numEvents, 0u);
  EXPECT_EQ(call(FF_PROCESS_OPENGL, ptrArg(nullptr), instance), kFail64);
}

TEST_F(EntryInstance, ARenderThatThrowsStillHandsTheHostItsState) {
  ASSERT_NE(instance, nullptr);
  RenderTarget host(32, 16);
  RenderTarget input(32, 16);
  FFGLTextureStruct texture{32, 16, 32, 16, input.texture()};
  FFGLTextureStruct* inputs[] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, host.framebuffer()};
  // With throwInRender set, the exception is caught: the call answers kFail64, yet blending,
  // framebuffer, program, texture units and viewport are all restored for the host. Clearing the
  // knob shows that the instance still draws afterwards.
  probeKnobs().throwInRender = true;
  EXPECT_EQ(call(FF_PROCESS_OPENGL, ptrArg(&frame), instance), kFail64);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  GLint v = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &v);
  EXPECT_EQ(GLuint(v), host.framebuffer());
  glGetIntegerv(GL_CURRENT_PROGRAM, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(boundTextureUnits(7), "");
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_EQ(viewport[3], 16);
  probeKnobs().throwInRender = false;
  EXPECT_EQ(call(FF_PROCESS_OPENGL, ptrArg(&frame), instance), FF_SUCCESS);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(EntryInstance, StaleHandlesAnswerFailure) {
  ASSERT_NE(instance, nullptr);
  FFGLViewportStruct viewport{0, 0, 32, 16};
  // A second instance is made and deleted at once, so its handle is stale.
  void* gone = plugMain(FF_INSTANTIATE_GL, ptrArg(&viewport), nullptr).PointerValue;
  ASSERT_NE(gone, nullptr);
  ASSERT_EQ(call(FF_DEINSTANTIATE_GL, uintArg(0), gone), FF_SUCCESS);
  // The allocator is free to put the next instance where the deleted one was.
  void* next = plugMain(FF_INSTANTIATE_GL, ptrArg(&viewport), nullptr).PointerValue;
  ASSERT_NE(next, nullptr);
  // Even if the allocator reuses the freed address, the new instance gets a different handle, so
  // stale-handle calls cannot reach it.
  EXPECT_NE(next, gone) << "handles are never reused";
  const int destroyed = probeKnobs().destroyed;
  // Calls through the stale handle fail, delete nothing, and leave the live instance at its
  // default 0.5.
  EXPECT_EQ(setFloat(gone, kMix, 0.75f), kFail64);
  EXPECT_EQ(call(FF_DEINSTANTIATE_GL, uintArg(0), gone), kFail64);
  EXPECT_EQ(probeKnobs().destroyed, destroyed) << "a stale handle deletes nothing";
  EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER, uintArg(kMix), next)), 0.5f);
  EXPECT_EQ(call(FF_DEINSTANTIATE_GL, uintArg(0), next), FF_SUCCESS);
  // Once deleted, a handle fails a second delete too.
  EXPECT_EQ(call(FF_DEINSTANTIATE_GL, uintArg(0), next), kFail64) << "deleted twice";
  EXPECT_EQ(asFloat(plugMain(FF_GET_PARAMETER, uintArg(kMix), instance)), 0.5f);
}

// One way to make instantiation fail: the knob to set, the expected setup and release counts, and
// the start of the one log line expected, or null when nothing should be logged.
struct FailCase {
  const char* label;
  void (*arrange)(ProbeKnobs&);
  int setupCalls;
  int releaseCalls;
  const char* logStart;  // nullptr: nothing logged
};

TEST(EntryFailure, InstantiateFailuresLeaveNoInstance) {
  KES_REQUIRE_GL();
  // Failures in the factory or while pushing defaults come before setup, so there is neither setup
  // nor release; failures in or after setup, including a broken shader, come with one setup and
  // one release.
  const FailCase cases[] = {
      {"factory", [](ProbeKnobs& k) { k.failFactory = true; }, 0, 0, nullptr},
      {"default", [](ProbeKnobs& k) { k.failSetIndex = kCount; }, 0, 0, nullptr},
      {"setup", [](ProbeKnobs& k) { k.failSetup = true; }, 1, 1, nullptr},
      {"shader", [](ProbeKnobs& k) { k.brokenShader = true; }, 1, 1,
       "Plex9pro shader 'tint' failed: "},
      {"default throws", [](ProbeKnobs& k) { k.throwSetIndex = kCount; }, 0, 0, nullptr},
      {"setup throws", [](ProbeKnobs& k) { k.throwInSetup = true; }, 1, 1, nullptr},
  };
  // The prototype is built here, before any knob is set, so the failure switches act only on the
  // instances made in the loop.
  ASSERT_EQ(call(FF_INITIALISE_V2), FF_SUCCESS);  // the prototype exists before the knobs
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.label);
    probeKnobs() = ProbeKnobs{};
    c.arrange(probeKnobs());
    logLines.clear();
    kes::setLogCallback(captureLog);
    FFGLViewportStruct viewport{0, 0, 8, 8};
    EXPECT_EQ(raw(plugMain(FF_INSTANTIATE_GL, ptrArg(&viewport), nullptr)), kFail64);
    kes::setLogCallback(nullptr);
    // Equal constructed and destroyed counts show that the failed instance was destroyed; blending
    // off and framebuffer 0 show that the GL state was restored.
    EXPECT_EQ(probeKnobs().constructed, probeKnobs().destroyed) << "no instance is left";
    EXPECT_EQ(probeKnobs().setupCalls, c.setupCalls);
    EXPECT_EQ(probeKnobs().releaseCalls, c.releaseCalls);
    EXPECT_EQ(probeKnobs().renderCalls, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    if (c.logStart) {
      ASSERT_EQ(logLines.size(), 1u);
      // rfind with position 0 matches only at the start, so this checks that the single line
      // begins with the expected prefix.
      EXPECT_EQ(logLines[0].rfind(c.logStart, 0), 0u) << logLines[0];
    } else {
      EXPECT_TRUE(logLines.empty());
    }
  }
  probeKnobs() = ProbeKnobs{};
}

}  // namespace
