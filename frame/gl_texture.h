// kes::GlTexture, a 2D texture, and kes::StreamTexture, which moves a large texture and
// its CPU-made mip levels to the GPU a slice of rows per frame while the previous one
// stays shown. Neither deletes GL objects in its destructor: owners call release() from
// their GL release, with the context current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/gl.h"
#include "frame/mip_chain.h"

namespace kes {

// How a texture's texels are stored. Uploads take every size and GL enum from here, so
// a new format is one more constant.
struct TexelFormat {
  GLint internalFormat;
  GLenum format;
  GLenum type;
  int channels;
  int bytesPerChannel;

  size_t bytesPerTexel() const { return size_t(channels) * size_t(bytesPerChannel); }
};

inline const TexelFormat kTexelR8{GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 1};
inline const TexelFormat kTexelRGBA8{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 1};
inline const TexelFormat kTexelRGBA16{GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 4, 2};

// Bytes a streamed texture moves per frame by default: a full-size strip with its
// levels (about 85 MB) shows within 30 frames, and a frame's copy stays a few ms.
constexpr size_t kStreamBytesPerFrame = 3u << 20;

struct GlTexture {
  GLuint id = 0;
  GLint width = 0;
  GLint height = 0;
  GLint internalFormat = 0;
  GLint levels = 1;
  bool mipmapped = false;

  // Defines level 0 (storage only when `pixels` is null); an existing texture is
  // respecified in place. Leaves no texture bound.
  void create(GLint width, GLint height, GLint internalFormat, GLenum pixelFormat,
              GLenum pixelType, const void* pixels, bool linear, bool mipmaps,
              bool clampToEdge);
  void release();
};

struct StreamTexture {
  GlTexture shown;   // what is drawn; id 0 until the first upload completes
  GlTexture staged;  // being filled
  // The texture shown before `shown`, kept for the next upload of its size: a driver may
  // spend longer making fresh storage (zeroing it page by page) than filling it.
  GlTexture spare;
  TexelFormat format = kTexelRGBA8;
  // Level 0 (width x bytes per texel per row, no gap) and the levels below it, both
  // kept alive by `sourceOwner` until the upload completes.
  const uint8_t* source = nullptr;
  const MipChain* mips = nullptr;
  std::shared_ptr<const void> sourceOwner;
  int level = 0;       // being uploaded; 0 is `source`, k is mips->levels[k - 1]
  GLint rowsDone = 0;  // of that level
  bool uploading = false;
  size_t lastStepBytes = 0;  // pixel bytes the last step() handed to GL (0 when idle)

  // Starts uploading a texture (linear filtering, clamped, mipmapped with the levels
  // of `mips` when given, which must be the chain of these pixels); an unfinished
  // upload is abandoned, `shown` stays. Storage of the same size is reused.
  void begin(const TexelFormat& format, GLint width, GLint height, const uint8_t* pixels,
             const MipChain* mips, std::shared_ptr<const void> owner);
  // Uploads at most `budgetBytes` of rows, level after level (at least one row). True
  // in the call that completed the upload and made it the shown texture.
  bool step(size_t budgetBytes);
  // As step, but a complete upload waits, still staged, until present(): a texture made
  // ahead of the moment it is due. True once every level is there.
  bool fill(size_t budgetBytes);
  bool complete() const;
  // Makes the completed upload the shown texture; the one shown before becomes the spare.
  void present();
  void release();
};

// How the plug-in samples textures the host owns. A host texture may carry any filter,
// one that asks for mipmaps it lacks among them, and GL samples such a texture as black.
// Bound on a unit while drawing, the sampler overrides the texture's own filters and
// wrapping without touching them; bind(unit, false) puts the unit's default back.
struct HostSampler {
  GLuint id = 0;

  void create();
  void bind(int unit, bool on) const;
  void release();
};

}  // namespace kes
