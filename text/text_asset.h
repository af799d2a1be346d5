// kes::TextAsset: the text strip of one plug-in instance. The render thread hands it
// the current request every frame; a changed request is built on the background worker
// (with its mip levels) and later frames upload the result a slice at a time. The render
// thread never waits: the previous strip stays on screen until the new one is complete.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "frame/gl_program.h"
#include "frame/gl_texture.h"
#include "text/strip.h"

namespace kes {

class TextAsset {
 public:
  using Builder = std::function<std::shared_ptr<const fonts::Strip>(const fonts::StripRequest&)>;

  // A finished build: the strip and the levels below its texture.
  struct Built {
    std::shared_ptr<const fonts::Strip> strip;
    MipChain mips;
  };

  // What a build job needs; it outlives the asset when the instance goes while a job runs.
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<const Built> result;  // finished, not yet taken
  };

  // `builder` is the strip builder; tests put their own in its place.
  explicit TextAsset(Builder builder = nullptr);
  ~TextAsset() = default;
  TextAsset(const TextAsset&) = delete;
  TextAsset& operator=(const TextAsset&) = delete;

  // Every frame the text is needed: starts a build when the request changed.
  void setRequest(const fonts::StripRequest& request);
  // Starts a build when one is waiting and none is running.
  void kick();
  // Right after setRequest: takes a finished strip and moves the next slice of it to the
  // GPU; true when a strip became the shown one now.
  bool poll();
  // Bytes per frame a new strip moves to the GPU.
  void setUploadBudget(size_t bytes) { uploadBudget_ = bytes; }
  // Binds the strip texture to `unit` and sets the sampler and the two layout vectors
  // that the shader's strip lookup reads: (stripW, stripH, seg, rows) and (texW, texH,
  // margin, pad), margin replaced by minus the channel range for a multi-channel strip.
  // The program must be in use.
  void bind(GlProgram& program, int unit, std::string_view sampler, std::string_view layout0,
            std::string_view layout1);
  // Deletes the texture; the next request builds again, so a new context gets its strip.
  void releaseGL();

  // The strip on screen, without its pixels; rows 1 and all else zero before the first.
  const fonts::Strip& current() const { return current_; }
  // 0 until a strip has been uploaded: nothing to draw yet.
  GLuint textureId() const { return texture_.shown.id; }
  // A build runs or a built strip is still on its way to the GPU.
  bool busy() const { return busy_ || texture_.uploading; }
  // The texture stream, for tests that watch the upload.
  const StreamTexture& stream() const { return texture_; }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  uint64_t requestedHash_ = 0;
  fonts::Strip current_;
  std::shared_ptr<const Built> arriving_;  // being uploaded
  StreamTexture texture_;
  size_t uploadBudget_ = kStreamBytesPerFrame;
  bool busy_ = false;
  fonts::StripRequest request_;
  bool pending_ = false;
  Builder builder_;
};

}  // namespace kes
