// The output pass's size arithmetic and shader sources: which part of a host texture
// holds the picture, and the "copy" program that fills the output with it.
#pragma once

#include "frame/ffgl.h"

namespace kes {

struct MaxUV {
  float u = 1.0f;
  float v = 1.0f;
};

// The fraction of the GL texture the picture uses, at most 1 per axis; (1, 1) without a
// usable size.
MaxUV textureMaxUV(const ffgl::FFGLTextureStruct* texture);

// Texture coordinates a linear sample may use without reaching past the picture into
// the texture's spare area: half a texel inside the picture on every side.
struct UVClamp {
  float minU = 0.0f, minV = 0.0f;
  float maxU = 1.0f, maxV = 1.0f;
};
UVClamp textureUVClamp(const ffgl::FFGLTextureStruct* texture);

extern const char* const kCopyVertexSource;
extern const char* const kCopyFragmentSource;

}  // namespace kes
