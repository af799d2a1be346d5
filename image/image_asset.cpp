#include "image/image_asset.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "frame/log.h"
#include "runtime/ascii.h"

namespace kes {

void ImageAsset::Shared::store(std::shared_ptr<const Image> image,
                               std::shared_ptr<const MipChain> levels) {
  std::lock_guard<std::mutex> lock(mutex);
  result = std::move(image);  // an untaken older result is replaced
  mips = std::move(levels);
}

std::shared_ptr<const Image> ImageAsset::Shared::take(std::shared_ptr<const MipChain>* levels) {
  std::lock_guard<std::mutex> lock(mutex);
  if (levels) *levels = std::move(mips);
  mips.reset();
  return std::move(result);
}

Worker::Job ImageAsset::loadJob(std::shared_ptr<Shared> shared, std::string path, int maxSide) {
  return [shared = std::move(shared), path = std::move(path), maxSide] {
    // Runs even when the path is no longer wanted: the render thread drops stale results.
    std::shared_ptr<const Image> image = loadImage(path, maxSide, kAnimationBudgetBytes);
    std::shared_ptr<const MipChain> mips;
    if (image->ok && !image->frames.empty())
      mips = std::make_shared<const MipChain>(makeMipChain(
          image->frames.front().data(), image->width, image->height, kTexelRGBA8.channels,
          kTexelRGBA8.bytesPerChannel));
    shared->store(std::move(image), std::move(mips));
  };
}

ImageAsset::ImageAsset(Poster post)
    : post_(std::move(post)), shared_(std::make_shared<Shared>()) {
  if (!post_) post_ = [](Worker::Job job) { Worker::instance().post(std::move(job)); };
}

void ImageAsset::request(const std::string& path, int maxSide) {
  const std::string_view wanted = trimView(path);
  if (wanted == requestedPath_) return;
  requestedPath_.assign(wanted.data(), wanted.size());
  loading_ = !requestedPath_.empty();
  if (requestedPath_.empty()) {
    texture_.release();
    shownImage_.reset();
    uploadingImage_.reset();
    uploadingMips_.reset();
    clock_.restart();
    aspect_ = 1.0f;
    return;
  }
  post_(loadJob(shared_, requestedPath_, maxSide));
}

void ImageAsset::poll(double elapsedSeconds, bool restart) {
  std::shared_ptr<const MipChain> mips;
  if (auto image = shared_->take(&mips)) {
    if (image->path == requestedPath_) {
      loading_ = false;
      if (image->ok)
        startUpload(std::move(image), std::move(mips));
      else
        log("Plex9pro: cannot load image '%s': %s", image->path.c_str(), image->error.c_str());
    }
  }
  if (texture_.step(uploadBudget_)) showUploaded();
  stepAnimation(elapsedSeconds, restart);
}

void ImageAsset::startUpload(std::shared_ptr<const Image> image,
                             std::shared_ptr<const MipChain> mips) {
  const uint8_t* pixels = image->frames.front().data();
  const int width = image->width, height = image->height;
  uploadingImage_ = image;
  uploadingMips_ = mips;
  // A chain that does not belong to these pixels is not used: GL makes none then.
  const bool fits = mips && !mips->levels.empty() &&
                    mips->levels.front().width == std::max(width / 2, 1) &&
                    mips->levels.front().height == std::max(height / 2, 1);
  texture_.begin(kTexelRGBA8, width, height, pixels, fits ? mips.get() : nullptr,
                 std::move(image));  // the shown texture stays
}

void ImageAsset::showUploaded() {
  shownImage_ = std::move(uploadingImage_);
  uploadingImage_.reset();
  uploadingMips_.reset();
  clock_.restart();
  aspect_ = shownImage_ && shownImage_->height >= 1
                ? static_cast<float>(shownImage_->width) / static_cast<float>(shownImage_->height)
                : 1.0f;
}

void ImageAsset::stepAnimation(double elapsedSeconds, bool restart) {
  if (!shownImage_ || shownImage_->frames.size() < 2 || texture_.shown.id == 0 ||
      texture_.uploading)
    return;
  if (restart) {
    clock_.restart();
    texture_.replace(shownImage_->frames.front().data());
  }
  if (clock_.advance(shownImage_->delays, elapsedSeconds))
    texture_.replace(shownImage_->frames[static_cast<size_t>(clock_.frameIndex)].data());
}

void ImageAsset::releaseGL() {
  texture_.release();
  shownImage_.reset();
  uploadingImage_.reset();
  uploadingMips_.reset();
  requestedPath_.clear();
  loading_ = false;
  clock_.restart();
  aspect_ = 1.0f;
}

}  // namespace kes
