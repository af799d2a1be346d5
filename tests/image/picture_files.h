// Small picture files made in memory for the decoder and asset tests: PNG (8 and 16 bit,
// written with stored deflate blocks), JPEG, BMP, TGA (stb_image_write), PSD (raw planes),
// animated GIF (own LZW encoder), and hostile files that declare more than they hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kes::test {

using Bytes = std::vector<uint8_t>;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// RGBA8 rows, top first.
Bytes makePixels(int width, int height, const std::function<Rgba(int x, int y)>& at);

Bytes pngRgba8(int width, int height, const Bytes& rgba);
// The same, deflate-compressed (stb_image_write), as picture files usually are.
Bytes pngCompressed(int width, int height, const Bytes& rgba);
// Samples of 16 bits, RGBA, as numbers (written big-endian).
Bytes pngRgba16(int width, int height, const std::vector<uint16_t>& rgba);
// The same in Adam7 interlaced order, as photo software exports it.
Bytes pngRgba16Interlaced(int width, int height, const std::vector<uint16_t>& rgba);
// An 8-bit grey PNG of the given size whose one IDAT holds a few hundred zero bytes:
// tiny on disk, huge when decoded.
Bytes pngGreyHeaderOnly(int width, int height);
// A 1 x 1 grey PNG whose IDAT inflates to `inflatedBytes` zeros (a deflate bomb).
Bytes pngInflatingTo(uint64_t inflatedBytes);

Bytes jpegRgb(int width, int height, const Bytes& rgba, int quality = 95);
Bytes bmpRgb(int width, int height, const Bytes& rgba);
Bytes tgaRgba(int width, int height, const Bytes& rgba);
// Planes of 8 or 16 bits (8-bit values repeated into both bytes), raw or PackBits.
Bytes psdRgba(int width, int height, const Bytes& rgba, bool packBits = false, int depth = 8);

struct GifFrame {
  int x = 0, y = 0, width = 0, height = 0;  // rectangle on the logical screen
  std::vector<uint8_t> indices;             // palette index per pixel, rows top first
  int delayCs = 0;                          // hundredths of a second
  int disposal = 0;
  int transparentIndex = -1;
  bool control = true;                      // write a graphic control extension
};
// palette: up to 256 colours (alpha ignored; transparency comes from the frame).
Bytes gifFile(int width, int height, const std::vector<Rgba>& palette,
              const std::vector<GifFrame>& frames);
// A frame covering the whole screen in one palette index.
GifFrame solidGifFrame(int width, int height, uint8_t index, int delayCs);

// Big-endian / little-endian patching of headers.
void putBe16(Bytes& b, size_t at, uint32_t v);
void putBe32(Bytes& b, size_t at, uint32_t v);
void putLe16(Bytes& b, size_t at, uint32_t v);
void putLe32(Bytes& b, size_t at, uint32_t v);

void writeFile(const std::string& path, const Bytes& bytes);

}  // namespace kes::test
