#include "text/text_asset.h"

#include <utility>

#include "runtime/worker.h"
#include "text/strip_builder.h"

namespace kes {

namespace {

// Everything of a strip but its pixels, which live only until the upload.
void copyLayout(const fonts::Strip& from, fonts::Strip& to) {
  to.ok = from.ok;
  to.stripW = from.stripW;
  to.stripH = from.stripH;
  to.texW = from.texW;
  to.texH = from.texH;
  to.seg = from.seg;
  to.rows = from.rows;
  to.margin = from.margin;
  to.pixels.clear();
  to.multiChannel = from.multiChannel;
  to.channelRange = from.channelRange;
  to.multi.clear();
  to.pad = from.pad;
  to.size = from.size;
  to.baseline = from.baseline;
  to.ascent = from.ascent;
  to.descent = from.descent;
  to.advance = from.advance;
  to.inset = from.inset;
  to.glyphX = from.glyphX;
  to.ink = from.ink;
  to.hash = from.hash;
  to.fontName = from.fontName;
}

}  // namespace

TextAsset::TextAsset(Builder builder) : builder_(std::move(builder)) {
  if (!builder_) builder_ = [](const fonts::StripRequest& r) { return fonts::buildStrip(r); };
}

void TextAsset::setRequest(const fonts::StripRequest& request) {
  const uint64_t h = fonts::requestHash(request);
  if (h == requestedHash_) return;
  requestedHash_ = h;
  request_ = request;
  pending_ = true;
  kick();
}

void TextAsset::kick() {
  if (busy_ || !pending_) return;
  pending_ = false;
  busy_ = true;
  Worker::instance().post([shared = shared_, request = request_, build = builder_] {
    std::shared_ptr<const fonts::Strip> strip = build(request);
    std::shared_ptr<const fonts::Strip> unclaimed;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      unclaimed = std::move(shared->result);
      shared->result = std::move(strip);
    }
    // A strip nobody took is freed here, outside the lock the render thread takes.
  });
}

bool TextAsset::poll() {
  std::shared_ptr<const fonts::Strip> strip;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    strip = std::move(shared_->result);
  }
  if (!strip) return false;
  busy_ = false;
  bool installed = false;
  // A failed build leaves the previous strip on screen.
  if (strip->ok && strip->texW > 0 && strip->texH > 0) {
    if (strip->multiChannel)
      // Read texel by texel and mixed in float by the shader: no filter, no mip levels.
      texture_.create(strip->texW, strip->texH, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT,
                      strip->multi.data(), false, false, true);
    else
      texture_.create(strip->texW, strip->texH, GL_R8, GL_RED, GL_UNSIGNED_BYTE, strip->pixels.data(),
                      true, true, true);
    copyLayout(*strip, current_);
    installed = true;
  }
  kick();  // a request that came during the build
  return installed;
}

void TextAsset::bind(GlProgram& program, int unit, std::string_view sampler,
                     std::string_view layout0, std::string_view layout1) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture_.id);
  glUniform1i(program.uniform(sampler), unit);
  const fonts::Strip& s = current_;
  glUniform4f(program.uniform(layout0), static_cast<float>(s.stripW), static_cast<float>(s.stripH),
              static_cast<float>(s.seg), static_cast<float>(s.rows));
  // Never a zero divisor in the shader, even before the first strip. A multi-channel
  // strip has no bands: the margin's place carries minus its channel range.
  glUniform4f(program.uniform(layout1), s.texW > 0 ? static_cast<float>(s.texW) : 1.0f,
              s.texH > 0 ? static_cast<float>(s.texH) : 1.0f,
              s.multiChannel ? -s.channelRange : static_cast<float>(s.margin), s.pad < 1.0f ? 1.0f : s.pad);
}

void TextAsset::releaseGL() {
  texture_.release();
  requestedHash_ = 0;
}

}  // namespace kes
