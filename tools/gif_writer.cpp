/*
 * Writes an animated GIF frame by frame. open writes the GIF89 header, a screen descriptor with no
 * global colour map and the loop block; each add reduces one RGBA picture to its own palette and
 * appends it with its delay; close, also run by the destructor, finishes the file. frames_ counts
 * the frames written and sets the next delay. Calls go open, add..., close: add fails before open
 * and after close, because gif_ is null then.
 */
#include "tools/gif_writer.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <vector>

namespace kes::tools {
namespace {

// GifErrorString can return null for a code it does not know, and then the bare number is shown.
std::string gifError(const char* what, int code) {
  const char* text = GifErrorString(code);
  return std::string(what) + ": " + (text ? text : "giflib error " + std::to_string(code));
}

}  // namespace

GifWriter::~GifWriter() {
  std::string ignored;
  close(ignored);
}

bool GifWriter::open(const std::string& path, int width, int height, double fps,
                     std::string& error) {
  int code = 0;
  // Opened here rather than by giflib, which would make the file private to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    error = "cannot write '" + path + "'";
    return false;
  }
  gif_ = EGifOpenFileHandle(fd, &code);
  // If giflib cannot take the descriptor, it is closed here; otherwise it belongs to gif_ until
  // EGifCloseFile.
  if (!gif_) {
    ::close(fd);
    error = gifError(("cannot write '" + path + "'").c_str(), code);
    return false;
  }
  width_ = width;
  height_ = height;
  fps_ = fps;
  frames_ = 0;
  // GIF89 is needed for the graphics-control and application extension blocks written below.
  EGifSetGifVersion(gif_, true);
  // On a failure from here on, gif_ stays open, and close or the destructor finishes it.
  if (EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr) == GIF_ERROR) {
    error = gifError("screen descriptor", gif_->Error);
    return false;
  }
  // The application block that makes viewers loop forever.
  unsigned char loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
    error = gifError("loop block", gif_->Error);
    return false;
  }
  return true;
}

bool GifWriter::add(const Picture& frame, std::string& error) {
  if (!gif_ || frame.width != width_ || frame.height != height_) {
    error = "GIF frame of the wrong size";
    return false;
  }
  // Multiplied as size_t so that a large frame's pixel count cannot overflow int.
  const size_t count = size_t(width_) * size_t(height_);
  // The quantiser takes separate colour planes, so alpha is dropped here.
  std::vector<GifByteType> r(count), g(count), b(count), indices(count);
  for (size_t i = 0; i < count; ++i) {
    r[i] = frame.rgba[i * 4];
    g[i] = frame.rgba[i * 4 + 1];
    b[i] = frame.rgba[i * 4 + 2];
  }
  int colours = 256;
  GifColorType palette[256] = {};
  if (GifQuantizeBuffer(unsigned(width_), unsigned(height_), &colours, r.data(), g.data(), b.data(),
                        indices.data(), palette) == GIF_ERROR) {
    error = "GIF palette failed";
    return false;
  }
  // Delays are whole centiseconds; rounding the running total keeps the sum exact.
  const auto at = [&](long n) { return long(std::lround(double(n) * 100.0 / fps_)); };
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = int(at(frames_ + 1) - at(frames_));
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const size_t extensionSize = EGifGCBToExtension(&control, extension);

  // The map is freed below on every path, whether or not the frame was written.
  ColorMapObject* map = GifMakeMapObject(256, palette);
  bool ok = map && EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, int(extensionSize),
                                    extension) != GIF_ERROR &&
            EGifPutImageDesc(gif_, 0, 0, width_, height_, false, map) != GIF_ERROR;
  // Rows go out top first, the same order as Picture, and writing stops at the first failure.
  for (int y = 0; ok && y < height_; ++y)
    ok = EGifPutLine(gif_, &indices[size_t(y) * size_t(width_)], width_) != GIF_ERROR;
  GifFreeMapObject(map);
  if (!ok) {
    error = gifError("GIF frame", gif_->Error);
    return false;
  }
  // Counted only after the whole frame is written, so a failed add does not shift later delays.
  ++frames_;
  return true;
}

bool GifWriter::close(std::string& error) {
  if (!gif_) return true;
  // gif_ is cleared whatever the outcome, so a later close or the destructor does nothing.
  int code = 0;
  const bool ok = EGifCloseFile(gif_, &code) != GIF_ERROR;
  gif_ = nullptr;
  if (!ok) error = gifError("closing the GIF", code);
  return ok;
}

}  // namespace kes::tools
