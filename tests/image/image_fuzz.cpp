// Fuzz target: the whole decode path from memory (format choice, header checks, stb,
// GIF frame loop, shrink, premultiply) with limits small enough for fast runs.
#include <cstdint>
#include <cstdlib>

#include "image/image.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kes::DecodeLimits limits;
  limits.maxSide = 96;
  limits.animationBudget = 96 * 96 * 4 * 6;
  limits.maxFrameBytes = 256 * 1024;  // 256 x 256: big declared sizes fail fast
  const auto image = kes::decodeImage(data, size, "fuzz", limits);
  require(image != nullptr);
  require(image->frames.size() == image->delays.size());
  if (!image->ok) {
    require(!image->error.empty() && image->frames.empty());
    return 0;
  }
  require(image->error.empty() && !image->frames.empty());
  require(image->width >= 1 && image->width <= limits.maxSide);
  require(image->height >= 1 && image->height <= limits.maxSide);
  for (const auto& frame : image->frames)
    require(frame.size() == static_cast<size_t>(image->width) * image->height * 4);
  for (int32_t delay : image->delays) require(delay == 0 || delay >= 20);
  // Premultiplied: no colour channel above its alpha.
  const auto& first = image->frames.front();
  for (size_t i = 0; i < first.size(); i += 4)
    require(first[i] <= first[i + 3] && first[i + 1] <= first[i + 3] && first[i + 2] <= first[i + 3]);
  return 0;
}
