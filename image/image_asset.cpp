#include "image/image_asset.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "frame/log.h"
#include "runtime/ascii.h"

namespace kes {

void ImageAsset::Shared::store(std::shared_ptr<const Image> image,
                               std::shared_ptr<const MipChains> levels) {
  std::lock_guard<std::mutex> lock(mutex);
  result = std::move(image);  // an untaken older result is replaced
  mips = std::move(levels);
}

std::shared_ptr<const Image> ImageAsset::Shared::take(std::shared_ptr<const MipChains>* levels) {
  std::lock_guard<std::mutex> lock(mutex);
  if (levels) *levels = std::move(mips);
  mips.reset();
  return std::move(result);
}

Worker::Job ImageAsset::loadJob(std::shared_ptr<Shared> shared, std::string path, int maxSide) {
  return [shared = std::move(shared), path = std::move(path), maxSide] {
    // Runs even when the path is no longer wanted: the render thread drops stale results.
    std::shared_ptr<const Image> image = loadImage(path, maxSide, kAnimationBudgetBytes);
    std::shared_ptr<MipChains> mips;
    if (image->ok && !image->frames.empty()) {
      mips = std::make_shared<MipChains>();
      mips->reserve(image->frames.size());
      for (const std::vector<uint8_t>& frame : image->frames)
        mips->push_back(makeMipChain(frame.data(), image->width, image->height,
                                     kTexelRGBA8.channels, kTexelRGBA8.bytesPerChannel));
    }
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
    shownMips_.reset();
    uploadingImage_.reset();
    uploadingMips_.reset();
    shownFrame_ = stagedFrame_ = -1;
    clock_.restart();
    aspect_ = 1.0f;
    return;
  }
  post_(loadJob(shared_, requestedPath_, maxSide));
}

void ImageAsset::poll(double elapsedSeconds, bool restart) {
  texture_.lastStepBytes = 0;  // until a step below moves something
  std::shared_ptr<const MipChains> mips;
  if (auto image = shared_->take(&mips)) {
    if (image->path == requestedPath_) {
      loading_ = false;
      if (image->ok)
        startUpload(std::move(image), std::move(mips));
      else
        log("Plex9pro: cannot load image '%s': %s", image->path.c_str(), image->error.c_str());
    }
  }
  if (uploadingImage_) {
    if (texture_.step(uploadBudget_)) showUploaded();
    return;  // a picture still arriving holds the animation of the one shown
  }
  stepAnimation(elapsedSeconds, restart);
}

namespace {

// Levels that belong to pixels of this size: one chain per frame, each halving it.
bool chainsFit(const ImageAsset::MipChains* chains, const Image& image) {
  if (!chains || chains->size() != image.frames.size()) return false;
  for (const MipChain& chain : *chains)
    if (chain.levels.empty() || chain.levels.front().width != std::max(image.width / 2, 1) ||
        chain.levels.front().height != std::max(image.height / 2, 1))
      return false;
  return true;
}

}  // namespace

void ImageAsset::startUpload(std::shared_ptr<const Image> image,
                             std::shared_ptr<const MipChains> mips) {
  // Levels that do not belong to these pixels are not used: the texture has none then.
  if (!chainsFit(mips.get(), *image)) mips.reset();
  const uint8_t* pixels = image->frames.front().data();
  const int width = image->width, height = image->height;
  uploadingImage_ = image;
  uploadingMips_ = mips;
  stagedFrame_ = -1;
  texture_.begin(kTexelRGBA8, width, height, pixels, mips ? &mips->front() : nullptr,
                 std::move(image));  // the shown texture stays
}

void ImageAsset::showUploaded() {
  shownImage_ = std::move(uploadingImage_);
  shownMips_ = std::move(uploadingMips_);
  uploadingImage_.reset();
  uploadingMips_.reset();
  shownFrame_ = 0;
  stagedFrame_ = -1;
  clock_.restart();
  aspect_ = shownImage_ && shownImage_->height >= 1
                ? static_cast<float>(shownImage_->width) / static_cast<float>(shownImage_->height)
                : 1.0f;
}

void ImageAsset::stageFrame(int32_t index) {
  stagedFrame_ = index;
  texture_.begin(kTexelRGBA8, shownImage_->width, shownImage_->height,
                 shownImage_->frames[size_t(index)].data(),
                 shownMips_ ? &(*shownMips_)[size_t(index)] : nullptr, shownImage_);
}

void ImageAsset::stepAnimation(double elapsedSeconds, bool restart) {
  if (!shownImage_ || shownImage_->frames.size() < 2 || texture_.shown.id == 0) return;
  if (restart) clock_.restart();
  clock_.advance(shownImage_->delays, elapsedSeconds);
  const int32_t count = int32_t(shownImage_->frames.size());
  const int32_t due = clock_.frameIndex;
  const bool behind = shownFrame_ != due;
  // While the shown frame is due, the next one streams ahead; a frame that is late still
  // finishes and shows (else a frame slower to stream than its delay would never show),
  // except after a restart, which wants the first frame now.
  if (restart && stagedFrame_ >= 0 && stagedFrame_ != due) stagedFrame_ = -1;
  if (stagedFrame_ < 0) {
    const int32_t wanted = behind ? due : (due + 1) % count;
    if (wanted == shownFrame_) return;
    stageFrame(wanted);
  }
  // The shown frame stays until the next one is whole.
  if (texture_.fill(uploadBudget_) && behind) {
    texture_.present();
    shownFrame_ = stagedFrame_;
    stagedFrame_ = -1;
  }
}

void ImageAsset::releaseGL() {
  texture_.release();
  shownImage_.reset();
  shownMips_.reset();
  uploadingImage_.reset();
  uploadingMips_.reset();
  shownFrame_ = stagedFrame_ = -1;
  requestedPath_.clear();
  loading_ = false;
  clock_.restart();
  aspect_ = 1.0f;
}

}  // namespace kes
