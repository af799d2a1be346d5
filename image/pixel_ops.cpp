#include "image/pixel_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kes {

int shrinkFactor(int width, int height, int maxSide) {
  const int m = std::max(maxSide, 1);
  // side / k <= m  <=>  k > side / (m + 1)
  const int kw = width > 0 ? width / (m + 1) + 1 : 1;
  const int kh = height > 0 ? height / (m + 1) + 1 : 1;
  return std::max(kw, kh);
}

int shrunkSide(int side, int k) {
  return std::max(side / std::max(k, 1), 1);
}

void shrinkRgba(const uint8_t* src, int width, int height, int k, uint8_t* dst) {
  const size_t inRow = static_cast<size_t>(width) * 4;
  if (k <= 1) {
    std::memcpy(dst, src, inRow * static_cast<size_t>(height));
    return;
  }
  const int outW = shrunkSide(width, k);
  const int outH = shrunkSide(height, k);
  // A block is k x k except along a side shorter than k, where it is the whole side.
  const int blockW = std::min(k, width);
  const int blockH = std::min(k, height);
  const uint64_t count = static_cast<uint64_t>(blockW) * static_cast<uint64_t>(blockH);
  // 64-bit sums: a block of a very long strip can hold billions of channel values.
  std::vector<uint64_t> sums(static_cast<size_t>(outW) * 4);
  for (int y = 0; y < outH; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int r = 0; r < blockH; ++r) {
      const uint8_t* row = src + inRow * (static_cast<size_t>(y) * k + r);
      for (int x = 0; x < outW; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * k * 4;
        uint64_t* s = &sums[static_cast<size_t>(x) * 4];
        for (int c = 0; c < blockW; ++c, p += 4) {
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
          s[3] += p[3];
        }
      }
    }
    uint8_t* out = dst + static_cast<size_t>(y) * outW * 4;
    for (size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<uint8_t>(sums[i] / count);
  }
}

void premultiplyRgba(uint8_t* rgba, size_t pixelCount) {
  for (size_t i = 0; i < pixelCount; ++i, rgba += 4) {
    const unsigned a = rgba[3];
    if (a == 255) continue;
    rgba[0] = static_cast<uint8_t>((rgba[0] * a + 127) / 255);
    rgba[1] = static_cast<uint8_t>((rgba[1] * a + 127) / 255);
    rgba[2] = static_cast<uint8_t>((rgba[2] * a + 127) / 255);
  }
}

}  // namespace kes
