// kes::ImageAsset: the plug-in's picture. Turns the "Image" path into a texture without
// blocking the render thread: the decode runs on the worker, the result comes back through
// a small shared state, its pixels stream to the GPU a few megabytes per frame while the
// old picture stays shown. Every frame of an animated GIF has its mip levels made on the
// worker too; the frame after the shown one streams into a second texture ahead of time
// and takes the screen when it is due and complete.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/gl_texture.h"
#include "image/animation_clock.h"
#include "image/image.h"
#include "runtime/worker.h"

namespace kes {

class ImageAsset {
 public:
  // Hand-over between the asset and its load jobs; a job may outlive the asset.
  // The levels below each frame of a picture, in frame order.
  using MipChains = std::vector<MipChain>;

  struct Shared {
    std::mutex mutex;
    std::shared_ptr<const Image> result;      // finished load not yet taken
    std::shared_ptr<const MipChains> mips;    // the levels of its frames, when made

    void store(std::shared_ptr<const Image> image, std::shared_ptr<const MipChains> levels = {});
    std::shared_ptr<const Image> take(std::shared_ptr<const MipChains>* levels = nullptr);
  };

  // The job posted for one request: decodes on the worker, makes every frame's mip
  // levels there too, then stores its result.
  static Worker::Job loadJob(std::shared_ptr<Shared> shared, std::string path, int maxSide);

  // Pixels per frame of the first upload; the rest of a picture follows on later frames.
  static constexpr size_t kUploadBytesPerFrame = kStreamBytesPerFrame;

  using Poster = std::function<void(Worker::Job)>;
  // Jobs go to the process-wide worker unless a poster is given.
  explicit ImageAsset(Poster post = {});
  ImageAsset(const ImageAsset&) = delete;
  ImageAsset& operator=(const ImageAsset&) = delete;

  // Every frame, render thread: the path to show (empty for none). Only a change of the
  // trimmed path does anything.
  void request(const std::string& path, int maxSide);
  // Every frame after request: takes a finished load, uploads, steps the animation.
  void poll(double elapsedSeconds, bool restart);
  // From the plug-in's GL release; the next request loads its path again.
  void releaseGL();

  GLuint texture() const { return texture_.shown.id; }  // 0 while nothing is shown
  int textureHeight() const { return texture_.shown.height; }
  float aspect() const { return aspect_; }
  // A new picture is on its way to the GPU (the frames of an animation are not).
  bool arriving() const { return uploadingImage_ != nullptr; }
  // The texture stream, for tests that watch the upload.
  const StreamTexture& stream() const { return texture_; }
  // A load of the requested path is under way, or its picture is still on its way to the GPU.
  bool busy() const { return loading_ || texture_.uploading; }
  // Bytes per frame a new picture moves to the GPU.
  void setUploadBudget(size_t bytes) { uploadBudget_ = bytes; }

 private:
  void startUpload(std::shared_ptr<const Image> image, std::shared_ptr<const MipChains> mips);
  void showUploaded();
  void stepAnimation(double elapsedSeconds, bool restart);
  void stageFrame(int32_t index);

  Poster post_;
  std::shared_ptr<Shared> shared_;
  std::string requestedPath_;
  std::shared_ptr<const Image> shownImage_;
  std::shared_ptr<const MipChains> shownMips_;
  std::shared_ptr<const Image> uploadingImage_;
  std::shared_ptr<const MipChains> uploadingMips_;
  int32_t shownFrame_ = -1;   // frame of shownImage_ in the shown texture
  int32_t stagedFrame_ = -1;  // frame of shownImage_ streaming into the staged texture
  size_t uploadBudget_ = kUploadBytesPerFrame;
  StreamTexture texture_;
  AnimationClock clock_;
  float aspect_ = 1.0f;
  bool loading_ = false;  // no result for requestedPath_ taken yet
};

}  // namespace kes
