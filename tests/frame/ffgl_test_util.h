// Calling plugMain the way a host does, for host-contract tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/ffgl.h"

namespace kes::test {

using namespace kes::ffgl;

// Only the low 32 bits carry v. The upper half gets a nonzero pattern, so a plugin that reads the
// whole pointer instead of its low 32 bits sees a wrong value. On a 32-bit build the uintptr_t
// cast drops that pattern, and the value is exactly v.
inline FFMixed uintArg(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = reinterpret_cast<void*>(uintptr_t(0xDEADBEEF00000000ull) | v);  // junk above
  return m;
}
inline FFMixed ptrArg(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}
// Sends the float's IEEE bit pattern through uintArg, so junk also sits above it. For example,
// 1.0f arrives as 0x3F800000 in the low half.
inline FFMixed floatArg(float f) {
  FFUInt32 bits;
  std::memcpy(&bits, &f, 4);
  return uintArg(bits);
}
inline uint64_t raw(FFMixed m) { return uint64_t(uintptr_t(m.PointerValue)); }
// The inverse of floatArg: it reads only the low 32 bits as a float and ignores whatever sits
// above them.
inline float asFloat(FFMixed m) {
  const FFUInt32 low = FFUInt32(raw(m));
  float f;
  std::memcpy(&f, &low, 4);
  return f;
}

// Returns the full 64-bit result rather than its low half, so a test can check that the plugin
// left the upper bits zero.
inline uint64_t call(FFUInt32 code, FFMixed input = uintArg(0), void* instance = nullptr) {
  return raw(plugMain(code, input, instance));
}
inline const char* callString(FFUInt32 code, FFMixed input, void* instance = nullptr) {
  return static_cast<const char*>(plugMain(code, input, instance).PointerValue);
}

// The expected failure result: all low 32 bits set and the upper half zero. A result with junk
// above it does not compare equal.
constexpr uint64_t kFail64 = 0x00000000FFFFFFFFull;

// Unlike floatArg, the value inside the struct carries no junk above the bits. The struct lives on
// the stack only for this one call.
inline uint64_t setFloat(void* instance, FFUInt32 index, float value) {
  SetParameterStruct s{};
  s.ParameterNumber = index;
  FFUInt32 bits;
  std::memcpy(&bits, &value, 4);
  s.NewParameterValue.PointerValue = reinterpret_cast<void*>(uintptr_t(bits));
  return call(FF_SET_PARAMETER, ptrArg(&s), instance);
}
inline uint64_t setText(void* instance, FFUInt32 index, const char* text) {
  SetParameterStruct s{};
  s.ParameterNumber = index;
  s.NewParameterValue.PointerValue = const_cast<char*>(text);
  return call(FF_SET_PARAMETER, ptrArg(&s), instance);
}

}  // namespace kes::test
