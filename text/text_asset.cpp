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
  to.runs = from.runs;
  to.runsDown = from.runsDown;
  to.hash = from.hash;
  to.fontName = from.fontName;
}

// A multi-channel strip is read texel by texel and mixed in float by the shader: it
// needs 16 bits a channel and no mip levels.
const TexelFormat& formatOf(const fonts::Strip& s) { return s.multiChannel ? kTexelRGBA16 : kTexelR8; }

const uint8_t* texelsOf(const fonts::Strip& s) {
  return s.multiChannel ? reinterpret_cast<const uint8_t*>(s.multi.data()) : s.pixels.data();
}

size_t texelBytesOf(const fonts::Strip& s) {
  return s.multiChannel ? s.multi.size() * sizeof(uint16_t) : s.pixels.size();
}

// A strip with a texture whose every texel is there.
bool uploadable(const fonts::Strip* strip) {
  return strip && strip->ok && strip->texW > 0 && strip->texH > 0 &&
         texelBytesOf(*strip) >=
             size_t(strip->texW) * size_t(strip->texH) * formatOf(*strip).bytesPerTexel();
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
    auto built = std::make_shared<Built>();
    built->strip = build(request);
    const fonts::Strip* strip = built->strip.get();
    if (uploadable(strip) && !strip->multiChannel)
      built->mips = makeMipChain(strip->pixels.data(), strip->texW, strip->texH, kTexelR8.channels,
                                 kTexelR8.bytesPerChannel);
    std::shared_ptr<const Built> unclaimed;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      unclaimed = std::move(shared->result);
      shared->result = std::move(built);
    }
    // A strip nobody took is freed here, outside the lock the render thread takes.
  });
}

bool TextAsset::poll() {
  std::shared_ptr<const Built> built;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    built = std::move(shared_->result);
  }
  if (built) {
    busy_ = false;
    const fonts::Strip* strip = built->strip.get();
    // A failed build leaves the previous strip on screen, and any newer one arriving.
    if (uploadable(strip)) {
      // A newer strip replaces one still arriving; the shown strip stays meanwhile.
      texture_.begin(formatOf(*strip), strip->texW, strip->texH, texelsOf(*strip),
                     strip->multiChannel ? nullptr : &built->mips, built);
      arriving_ = std::move(built);
    }
    kick();  // a request that came during the build
  }
  if (!texture_.step(uploadBudget_)) return false;
  // The layout changes with the texture, in the same frame.
  copyLayout(*arriving_->strip, current_);
  arriving_.reset();
  return true;
}

void TextAsset::bind(GlProgram& program, int unit, std::string_view sampler,
                     std::string_view layout0, std::string_view layout1) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture_.shown.id);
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
  arriving_.reset();
  requestedHash_ = 0;
}

}  // namespace kes
