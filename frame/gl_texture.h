// kes::GlTexture, a 2D texture, and kes::StreamTexture, which moves a large RGBA8
// picture to the GPU a slice of rows per frame while the previous one stays shown.
// Neither deletes GL objects in its destructor: owners call release() from their GL
// release, with the context current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/gl.h"

namespace kes {

struct GlTexture {
  GLuint id = 0;
  GLint width = 0;
  GLint height = 0;
  GLint internalFormat = 0;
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
  const uint8_t* source = nullptr;  // width x 4 bytes per row, no row gap, first row at t = 0
  std::shared_ptr<const void> sourceOwner;
  GLint rowsDone = 0;
  bool uploading = false;

  // Starts uploading a picture; an unfinished upload is abandoned, `shown` stays.
  void begin(GLint width, GLint height, const uint8_t* pixels,
             std::shared_ptr<const void> owner);
  // Uploads at most `budgetBytes` of rows (at least one row). True in the call that
  // completed the upload and made it the shown texture.
  bool step(size_t budgetBytes);
  // Overwrites the shown texture (same size) with a new frame of pixels.
  void replace(const uint8_t* pixels);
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
