/*
 * GlTexture::create defines or respecifies a plain 2D texture in one call. StreamTexture rotates
 * three GlTexture records: begin() readies `staged` storage, reusing `staged` or `spare` when
 * size, format and level count match. fill() then copies budgeted slices of rows into it level by
 * level, and present() promotes it to `shown`. The expected order is begin(), then fill() or
 * step() each frame, with present() only once complete() is true. HostSampler holds one sampler
 * with fixed linear, clamped settings.
 */
#include "frame/gl_texture.h"

#include <algorithm>
#include <utility>

namespace kes {

void GlTexture::create(GLint w, GLint h, GLint format, GLenum pixelFormat, GLenum pixelType,
                       const void* pixels, bool linear, bool mipmaps, bool clampToEdge) {
  // An existing name is kept, so respecifying does not change the id other code holds.
  if (id == 0) glGenTextures(1, &id);
  width = w;
  height = h;
  internalFormat = format;
  mipmapped = mipmaps;
  glBindTexture(GL_TEXTURE_2D, id);
  // Rows of any width, the one-byte-per-texel text strip included, have no gaps.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, pixelFormat, pixelType, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const GLint wrap = clampToEdge ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  if (mipmaps) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Only real pixels are reduced; storage-only textures get no levels built here.
    if (pixels) glGenerateMipmap(GL_TEXTURE_2D);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void GlTexture::release() {
  if (id) glDeleteTextures(1, &id);
  id = 0;
  width = 0;
  height = 0;
  levels = 1;
}

void StreamTexture::begin(const TexelFormat& texels, GLint width, GLint height,
                          const uint8_t* pixels, const MipChain* chain,
                          std::shared_ptr<const void> owner) {
  source = nullptr;
  mips = nullptr;
  sourceOwner.reset();
  level = 0;
  rowsDone = 0;
  uploading = false;
  // Nothing to read from: never hand GL a null source for a sub-image upload.
  if (width <= 0 || height <= 0 || !pixels) {
    staged.release();
    return;
  }
  format = texels;
  // Level 0 plus the chain: a 1024 x 512 picture has 10 chain levels down to 1 x 1, so 11 in all.
  const GLint levels = 1 + (chain ? GLint(chain->levels.size()) : 0);
  const auto fits = [&](const GlTexture& t) {
    return t.id != 0 && t.width == width && t.height == height &&
           t.internalFormat == format.internalFormat && t.levels == levels;
  };
  // Whichever record matches ends up in `spare` and the other is released; the swap below then
  // moves it into `staged`. When neither matches, both are empty and fresh storage is made.
  if (fits(staged)) {
    std::swap(staged, spare);
  } else if (!fits(spare)) {
    spare.release();
  }
  staged.release();
  std::swap(staged, spare);  // the storage to reuse, if any; `spare` is empty now
  if (staged.id != 0) {
    glBindTexture(GL_TEXTURE_2D, staged.id);
  } else {
    glGenTextures(1, &staged.id);
    staged.width = width;
    staged.height = height;
    staged.internalFormat = format.internalFormat;
    staged.levels = levels;
    staged.mipmapped = levels > 1;
    glBindTexture(GL_TEXTURE_2D, staged.id);
    // Storage for every level at once where the context has it; otherwise level by level
    // (a driver may then copy them together at the first draw).
    if (glTexStorage2D) {
      glTexStorage2D(GL_TEXTURE_2D, levels, GLenum(format.internalFormat), width, height);
    } else {
      for (GLint l = 0; l < levels; ++l) {
        // Smaller levels exist only with a chain, so `chain` is non-null whenever this index
        // passes 0.
        const GLint w = l == 0 ? width : chain->levels[size_t(l - 1)].width;
        const GLint h = l == 0 ? height : chain->levels[size_t(l - 1)].height;
        glTexImage2D(GL_TEXTURE_2D, l, format.internalFormat, w, h, 0, format.format, format.type,
                     nullptr);
      }
    }
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // Set on reused storage too. With one level, the mipmap min filter reads only level 0, so a
  // texture without a chain still samples.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  source = pixels;
  mips = chain;
  sourceOwner = std::move(owner);
  uploading = true;
}

bool StreamTexture::complete() const {
  return uploading && staged.id != 0 && level >= 1 + (mips ? int(mips->levels.size()) : 0);
}

bool StreamTexture::fill(size_t budgetBytes) {
  lastStepBytes = 0;
  if (!uploading || staged.id == 0) return false;
  const int levels = 1 + (mips ? int(mips->levels.size()) : 0);
  // Already full: returns true with no GL work, so a finished fill can be repeated while waiting
  // for present().
  if (level >= levels) return true;
  glBindTexture(GL_TEXTURE_2D, staged.id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  size_t left = budgetBytes;
  while (level < levels) {
    const MipChain::Level* l = level == 0 ? nullptr : &mips->levels[size_t(level - 1)];
    const GLint w = l ? l->width : staged.width;
    const GLint h = l ? l->height : staged.height;
    const uint8_t* pixels = l ? l->pixels.data() : source;
    const size_t rowBytes = std::max<size_t>(size_t(w) * format.bytesPerTexel(), 1);
    // With a 3 MiB budget and RGBA8 rows 4096 texels wide (16384 bytes), 192 rows go per call.
    size_t rows = std::min(left / rowBytes, size_t(h - rowsDone));
    // Only the first slice of a call may be forced: a budget below one row still moves one row.
    if (rows == 0 && lastStepBytes == 0) rows = 1;  // every step moves something
    if (rows == 0) break;
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, rowsDone, w, GLsizei(rows), format.format,
                    format.type, pixels + rowBytes * size_t(rowsDone));
    rowsDone += GLint(rows);
    lastStepBytes += rows * rowBytes;
    // Clamped because a forced row can exceed what is left.
    left -= std::min(left, rows * rowBytes);
    // Unfinished level: the call ends here and the next resumes at `rowsDone`.
    if (rowsDone < h) break;
    ++level;
    rowsDone = 0;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return level >= levels;
}

void StreamTexture::present() {
  if (!complete()) return;
  // GlTexture is a plain record copied by value, so each id must end in one place. The old spare
  // is deleted, and `staged` is cleared after its id moves to `shown`.
  spare.release();
  spare = shown;
  shown = staged;
  staged = GlTexture{};
  uploading = false;
  source = nullptr;
  mips = nullptr;
  sourceOwner.reset();
}

bool StreamTexture::step(size_t budgetBytes) {
  if (!fill(budgetBytes)) return false;
  present();
  return true;
}

void StreamTexture::release() {
  shown.release();
  staged.release();
  spare.release();
  uploading = false;
  source = nullptr;
  mips = nullptr;
  sourceOwner.reset();
  level = 0;
  rowsDone = 0;
}

void HostSampler::create() {
  if (id) return;
  glGenSamplers(1, &id);
  glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// `unit` is a plain index, not GL_TEXTURE0 plus an offset.
void HostSampler::bind(int unit, bool on) const { glBindSampler(GLuint(unit), on ? id : 0); }

void HostSampler::release() {
  if (id) glDeleteSamplers(1, &id);
  id = 0;
}

}  // namespace kes
