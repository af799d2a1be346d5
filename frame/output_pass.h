// The output pass's size arithmetic and shader sources: which part of a host texture
// holds the picture, and the "copy" program that fills the output with it.
#pragma once

#include "frame/ffgl.h"

namespace kes {

struct MaxUV {
  float u = 1.0f;
  float v = 1.0f;
};

// The fraction of the GL texture the picture uses; (1, 1) without a usable size.
MaxUV textureMaxUV(const ffgl::FFGLTextureStruct* texture);

extern const char* const kCopyVertexSource;
extern const char* const kCopyFragmentSource;

}  // namespace kes
