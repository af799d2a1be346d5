#include "frame/mip_chain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kes {
namespace {

template <typename Channel>
Channel load(const uint8_t* p) {
  if constexpr (sizeof(Channel) == 1) {
    return *p;
  } else {
    return Channel(p[0] | (p[1] << 8));
  }
}

template <typename Channel>
void store(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  if constexpr (sizeof(Channel) == 2) p[1] = uint8_t(v >> 8);
}

// Where each texel of a side of `to` texels reads a side of `from`: the two neighbours
// around its centre and the weight of the second, in 256ths.
struct Tap {
  int32_t first, second;
  uint32_t weight;
};

void taps(int32_t from, int32_t to, std::vector<Tap>& out) {
  out.resize(size_t(to));
  for (int32_t i = 0; i < to; ++i) {
    const double at = (i + 0.5) * double(from) / double(to) - 0.5;
    const double base = std::floor(at);
    const int32_t i0 = int32_t(base);
    out[size_t(i)] = {std::clamp(i0, 0, from - 1), std::clamp(i0 + 1, 0, from - 1),
                      uint32_t(std::lround((at - base) * 256))};
  }
}

uint32_t lerp(uint32_t a, uint32_t b, uint32_t weight) {
  return (a * (256 - weight) + b * weight + 128) >> 8;
}

// A bilinear sample at the centre of every texel of the smaller level, across then down,
// with weights and rounding in 256ths: the same bytes as Mesa's own level making, so the
// look stays what it was when GL made the levels.
template <typename Channel>
void halve(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh,
           int channels, std::vector<Tap>& across, std::vector<Tap>& down) {
  taps(sw, dw, across);
  taps(sh, dh, down);
  const size_t texel = size_t(channels) * sizeof(Channel);
  const size_t srcRow = size_t(sw) * texel;
  for (int32_t y = 0; y < dh; ++y) {
    const Tap& ty = down[size_t(y)];
    const uint8_t* r0 = src + size_t(ty.first) * srcRow;
    const uint8_t* r1 = src + size_t(ty.second) * srcRow;
    uint8_t* out = dst + size_t(y) * size_t(dw) * texel;
    for (int32_t x = 0; x < dw; ++x) {
      const Tap& tx = across[size_t(x)];
      const size_t x0 = size_t(tx.first) * texel, x1 = size_t(tx.second) * texel;
      for (int c = 0; c < channels; ++c) {
        const size_t o = size_t(c) * sizeof(Channel);
        const uint32_t top = lerp(load<Channel>(r0 + x0 + o), load<Channel>(r0 + x1 + o), tx.weight);
        const uint32_t bottom =
            lerp(load<Channel>(r1 + x0 + o), load<Channel>(r1 + x1 + o), tx.weight);
        store<Channel>(out + size_t(x) * texel + o, lerp(top, bottom, ty.weight));
      }
    }
  }
}

}  // namespace

MipChain makeMipChain(const uint8_t* pixels, int32_t width, int32_t height, int channels,
                      int bytesPerChannel) {
  MipChain chain;
  if (!pixels || width <= 0 || height <= 0 || channels <= 0 ||
      (bytesPerChannel != 1 && bytesPerChannel != 2))
    return chain;
  const size_t texel = size_t(channels) * size_t(bytesPerChannel);
  std::vector<Tap> across, down;
  const uint8_t* src = pixels;
  int32_t w = width, h = height;
  while (w > 1 || h > 1) {
    MipChain::Level level;
    level.width = std::max(w / 2, 1);
    level.height = std::max(h / 2, 1);
    level.pixels.resize(size_t(level.width) * size_t(level.height) * texel);
    if (bytesPerChannel == 1)
      halve<uint8_t>(src, w, h, level.pixels.data(), level.width, level.height, channels, across,
                     down);
    else
      halve<uint16_t>(src, w, h, level.pixels.data(), level.width, level.height, channels, across,
                      down);
    chain.levels.push_back(std::move(level));
    src = chain.levels.back().pixels.data();
    w = chain.levels.back().width;
    h = chain.levels.back().height;
  }
  return chain;
}

}  // namespace kes
