#include "image/psd.h"

#include <algorithm>
#include <cstring>

namespace kes {
namespace {

// Big-endian reads that give 0 past the end, so a short file decodes as zeros.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool has(size_t n) const { return n <= size && at <= size - n; }
  uint8_t u8() { return at < size ? data[at++] : (at++, 0); }
  uint32_t u16() {
    const uint32_t hi = u8();
    return hi << 8 | u8();
  }
  uint32_t u32() {
    const uint32_t hi = u16();
    return hi << 16 | u16();
  }
  void skip(uint64_t n) { at = n > size - std::min(at, size) ? size + 1 : at + n; }
};

constexpr uint32_t kMaxSide = 1u << 24;  // the decoder's limit for every format
constexpr int kModeRgb = 3;

// One channel plane, samples of `bytes` bytes, high byte kept, into every 4th output byte.
bool readPlane(Reader& r, bool packBits, int bytes, size_t samples, uint8_t* out) {
  size_t done = 0;  // bytes of the plane produced
  const size_t total = samples * bytes;
  auto put = [&](uint8_t v) {
    if (done % bytes == 0) out[done / bytes * 4] = v;
    ++done;
  };
  if (!packBits) {
    while (done < total) put(r.u8());
    return true;
  }
  while (done < total) {
    const int n = r.u8();
    if (n == 128) continue;  // no-op
    if (n < 128) {
      if (static_cast<size_t>(n) + 1 > total - done) return false;
      for (int i = 0; i <= n; ++i) put(r.u8());
    } else {
      const int run = 257 - n;
      if (static_cast<size_t>(run) > total - done) return false;
      const uint8_t v = r.u8();
      for (int i = 0; i < run; ++i) put(v);
    }
  }
  return true;
}

}  // namespace

bool isPsd(const uint8_t* data, size_t size) {
  return size >= 4 && std::memcmp(data, "8BPS", 4) == 0;
}

std::string readPsdHeader(const uint8_t* data, size_t size, PsdHeader& header) {
  Reader r{data, size};
  if (r.u32() != 0x38425053) return "not PSD";
  if (r.u16() != 1) return "wrong version";
  r.skip(6);
  const uint32_t channels = r.u16();
  if (channels > 16) return "wrong channel count";
  const uint32_t height = r.u32();
  const uint32_t width = r.u32();
  if (width > kMaxSide || height > kMaxSide) return "too large";
  const uint32_t depth = r.u16();
  if (depth != 8 && depth != 16) return "unsupported bit depth";
  if (r.u16() != kModeRgb) return "wrong color format";
  for (int section = 0; section < 3; ++section) r.skip(r.u32());  // mode data, resources, layers
  const uint32_t compression = r.u16();
  if (compression > 1) return "bad compression";
  if (compression == 1) r.skip(uint64_t(height) * channels * 2);  // row byte counts
  if (r.at > size) return "outofdata";
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.channels = static_cast<int>(channels);
  header.depth = static_cast<int>(depth);
  header.packBits = compression == 1;
  header.dataOffset = r.at;
  return {};
}

std::string readPsdPixels(const uint8_t* data, size_t size, const PsdHeader& header,
                          uint8_t* rgba) {
  Reader r{data, size, header.dataOffset};
  const size_t samples = static_cast<size_t>(header.width) * header.height;
  for (int channel = 0; channel < 4; ++channel) {
    uint8_t* out = rgba + channel;
    if (channel >= header.channels) {
      const uint8_t fill = channel == 3 ? 255 : 0;
      for (size_t i = 0; i < samples; ++i) out[i * 4] = fill;
    } else if (!readPlane(r, header.packBits, header.depth / 8, samples, out)) {
      return "corrupt";
    }
  }
  if (header.channels < 4) return {};
  // The merged picture is stored over white: stored = c x a + 255 x (1 - a). Undo that;
  // a colour below the matte (not written by Photoshop) comes out as 0.
  for (size_t i = 0; i < samples; ++i, rgba += 4) {
    const int a = rgba[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const int above = rgba[c] + a - 255;
      rgba[c] = above <= 0 ? 0 : static_cast<uint8_t>(std::min(255, 255 * above / a));
    }
  }
  return {};
}

}  // namespace kes
