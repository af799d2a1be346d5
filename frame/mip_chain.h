// kes::MipChain: the smaller levels of a texture made on the CPU, so that a texture
// streamed to the GPU over several frames needs no glGenerateMipmap in any one frame.
#pragma once

#include <cstdint>
#include <vector>

namespace kes {

struct MipChain {
  struct Level {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // rows top first, no gap between rows
  };
  std::vector<Level> levels;  // level 1 first, down to 1 x 1
};

// Levels 1 ... of a picture of `channels` unsigned normalised channels of
// `bytesPerChannel` (1 or 2, little-endian) each. Each level halves both sides (rounding
// down, never below 1) and samples the level above bilinearly at its texel centres, as
// a linear blit would: a 2 x 2 average for even sides, and no drift across odd ones.
MipChain makeMipChain(const uint8_t* pixels, int32_t width, int32_t height, int channels,
                      int bytesPerChannel);

}  // namespace kes
