// kes::Image and its loader: a picture file (PNG, JPEG, BMP, TGA, PSD, GIF with every
// animation frame) decoded into premultiplied RGBA8 frames of one size, shrunk by a
// whole factor to a maximum side. Runs on the worker; never touches GL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kes {

struct Image {
  bool ok = false;
  int32_t width = 0;   // after shrinking
  int32_t height = 0;
  // width x height x 4 bytes each, rows top first, R G B A premultiplied by alpha.
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int32_t> delays;  // display time per frame in ms; 0 for a still
  std::string path;             // as asked for
  std::string error;            // why the load failed; empty when ok
};

// Picture files above this are refused unread.
constexpr uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;
// What the image asset passes: longest side and the bytes all animation frames may take.
constexpr int kImageMaxSide = 2048;
constexpr uint64_t kAnimationBudgetBytes = 192ull * 1024 * 1024;
// One decoded frame (RGBA8, before shrinking) above this is refused as "too large",
// judged from the file's header before any pixel buffer exists.
constexpr uint64_t kMaxDecodedFrameBytes = 1024ull * 1024 * 1024;

struct DecodeLimits {
  int maxSide = kImageMaxSide;
  uint64_t animationBudget = kAnimationBudgetBytes;
  uint64_t maxFrameBytes = kMaxDecodedFrameBytes;
};

// Filled by decodeImage when asked: the most memory the decode held at once (decoder
// buffers plus the frames kept so far), for tests and measurements.
struct DecodeStats {
  uint64_t peakBytes = 0;
};

// Reads the file (at most kMaxImageFileBytes) and decodes it. Never null, never throws
// for bad input: either ok is set or error says why.
std::shared_ptr<Image> loadImage(const std::string& path, int maxSide, uint64_t animationBudget);

// The decode alone, from bytes in memory. A file longer than 6 bytes that begins with
// "GIF8" is decoded as an animation, anything else as a still, whatever its name.
std::shared_ptr<Image> decodeImage(const uint8_t* data, size_t size, const std::string& path,
                                   const DecodeLimits& limits, DecodeStats* stats = nullptr);

}  // namespace kes
