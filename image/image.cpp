// Picture decoding around stb_image.
//
// 1. The whole file is read into memory once (loadImage) and decoded from there.
// 2. Stills: the header is read first; a picture whose decoded RGBA8 frame would exceed
//    the frame limit is refused as "too large" before stb allocates anything for it.
//    stb then decodes to RGBA8 (16-bit input comes down to 8 bits), we shrink by a whole
//    factor and premultiply. Photoshop files are read by psd.cpp instead (see there why).
// 3. "GIF8" files: stb's frame-at-a-time GIF decoder is driven here directly, so each
//    composed frame is shrunk and kept (or the loop stops at the animation budget) before
//    the next is decoded; stb's all-frames loader would hold every full-size frame at once.
// 4. Every allocation stb makes goes through a meter: it records the peak and refuses
//    anything beyond a fixed multiple of the size the header declared, so a stream that
//    inflates far past its picture, or a header the probe could not read, cannot make the
//    decoder grow without bound.
#include "image/image.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/pixel_ops.h"
#include "image/psd.h"
#include "runtime/platform.h"

namespace kes {
namespace {

// stb keeps working copies beside its output (the inflated PNG stream, 16-bit samples on
// their way to 8 bits, JPEG planes, the GIF canvas, background and history). Its live total
// may reach this many RGBA8 frames of the declared size, plus a fixed allowance for tables
// and small pictures; beyond that an allocation fails and the decode reports "outofmem".
constexpr uint64_t kWorkingFactor = 5;
constexpr uint64_t kWorkingAllowance = 16ull * 1024 * 1024;

uint64_t workingCap(uint64_t frameBytes) { return frameBytes * kWorkingFactor + kWorkingAllowance; }

uint32_t readBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// PNG's worst case from its header, phase by phase as stb 2.x decodes (whichever phase
// holds most is the peak):
//   inflate:     the gathered IDAT data (grown by doubling: under twice the file) and the
//                inflated stream, sized to a guess that interlaced rows outgrow, so it
//                may double once: 2 x guess;
//   de-interlace: that stream, the full image and the largest pass (half the image);
//   convert:     the image and an RGBA copy at its sample size, then the RGBA copy and
//                its 8-bit version.
// 16-bit interlaced RGBA needs about 7 frames of RGBA8 here. A stream inflating past
// twice the guess still fails. 0 when the data is not a PNG with a readable header.
uint64_t pngWorkingCap(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 29 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
    return 0;
  const uint64_t width = readBe32(data + 16), height = readBe32(data + 20);
  const uint64_t depth = data[24];
  uint64_t channels;
  switch (data[25]) {
    case 0: case 3: channels = 1; break;  // grey, palette
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  if (width == 0 || height == 0 || depth == 0 || depth > 16) return 0;
  const uint64_t sampleBytes = depth == 16 ? 2 : 1;
  const uint64_t pixels = width * height;
  const uint64_t guess = (width * depth + 7) / 8 * height * channels + height;
  const uint64_t image = pixels * 4 * sampleBytes;  // at most four channels out
  const uint64_t gathered = 2 * uint64_t(size) + 8192;
  const uint64_t inflate = gathered + 2 * guess;
  const uint64_t deinterlace = 2 * guess + image + image / 2;
  const uint64_t convert = std::max(image + pixels * 4 * sampleBytes, pixels * 4 * sampleBytes + pixels * 4);
  return std::max({inflate, deinterlace, convert}) + kWorkingAllowance;
}

struct Meter {
  uint64_t live = 0;  // stb's allocations, held to `cap`
  uint64_t kept = 0;  // our output frames, bounded by the animation budget instead
  uint64_t peak = 0;
  uint64_t cap = UINT64_MAX;

  bool fits(uint64_t more) const { return more <= cap && live <= cap - more; }
  void add(uint64_t bytes) {
    live += bytes;
    note();
  }
  void remove(uint64_t bytes) { live -= std::min(live, bytes); }
  void keep(uint64_t bytes) {
    kept += bytes;
    note();
  }
  void note() { peak = std::max(peak, live + kept); }
};

thread_local Meter* tMeter = nullptr;

// Size prefix so free and realloc know what they give back; 16 keeps stb's alignment.
constexpr size_t kPrefix = 16;

void* meteredMalloc(size_t size) {
  if (tMeter && !tMeter->fits(size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPrefix));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  if (tMeter) tMeter->add(size);
  return block + kPrefix;
}

void meteredFree(void* p) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kPrefix;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  if (tMeter) tMeter->remove(size);
  std::free(block);
}

void* meteredRealloc(void* p, size_t size) {
  if (!p) return meteredMalloc(size);
  auto* block = static_cast<unsigned char*>(p) - kPrefix;
  size_t old;
  std::memcpy(&old, block, sizeof old);
  if (tMeter && size > old && !tMeter->fits(size - old)) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kPrefix));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  if (tMeter) {
    tMeter->remove(old);
    tMeter->add(size);
  }
  return grown + kPrefix;
}

// JPEG Huffman tables: 16 code counts that must add up to at most 256 symbols.
bool huffmanCountsFit(const int* counts) {
  int total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  return total <= 256;
}

}  // namespace
}  // namespace kes

// stb 2.27 builds a JPEG Huffman table without checking that its counts fit the table and
// writes past it when they do not. Its one definition (first token "stbi__huffman") is
// renamed and its two calls (first token "z") go through the check first.
#define stbi__build_huffman(h, c) KES_HUFFMAN_##h, c)
#define KES_HUFFMAN_stbi__huffman stbi__build_huffman_unchecked(stbi__huffman
#define KES_HUFFMAN_z kesBuildHuffman(z
#define kesBuildHuffman(h, c)                                             \
  (::kes::huffmanCountsFit(c) ? stbi__build_huffman_unchecked(h, c) \
                              : stbi__err("bad DHT header", "Corrupt JPEG"))

// stb 2.27 decodes a JPEG scan with a Huffman table the file never defined, reading its
// uninitialised memory as a table. Each decoder now starts with every table built empty, so
// such a scan fails to decode instead.
#define stbi__setup_jpeg(j) KES_JPEG_SETUP_##j)
#define KES_JPEG_SETUP_stbi__jpeg stbi__setup_jpeg_plain(stbi__jpeg
#define KES_JPEG_SETUP_j kesSetupJpeg(j
#define kesSetupJpeg(j)                                                \
  do {                                                                 \
    stbi__setup_jpeg_plain(j);                                         \
    int kesNoCodes[16] = {0};                                          \
    for (int kesTable = 0; kesTable < 4; ++kesTable) {                 \
      stbi__build_huffman_unchecked((j)->huff_dc + kesTable, kesNoCodes); \
      stbi__build_huffman_unchecked((j)->huff_ac + kesTable, kesNoCodes); \
      stbi__build_fast_ac((j)->fast_ac[kesTable], (j)->huff_ac + kesTable); \
    }                                                                  \
  } while (0)

// A PNG whose first data chunk is empty makes stb copy zero bytes to a buffer it has not
// allocated yet (memcpy of nothing to a null pointer); a read of nothing now copies nothing.
#define stbi__getn(s, b, n) KES_GETN_##s, b, n)
#define KES_GETN_stbi__context stbi__getn_plain(stbi__context
#define KES_GETN_s kesGetn(s
#define kesGetn(s, b, n) ((n) == 0 ? 1 : stbi__getn_plain(s, b, n))

// stb 2.27 lets a corrupt progressive JPEG take more bits than its bit buffer holds; the
// count goes negative and the next refill shifts by 32 or more. The buffer then counts as
// empty, so the decode goes on with zeros (a garbled picture from a corrupt file). Calls
// name the decoder "j" or "z".
#define stbi__grow_buffer_unsafe(j) KES_GROW_##j)
#define KES_GROW_stbi__jpeg stbi__grow_buffer_unsafe_plain(stbi__jpeg
#define KES_GROW_j kesGrowBuffer(j
#define KES_GROW_z kesGrowBuffer(z
#define kesGrowBuffer(j)             \
  do {                               \
    if ((j)->code_bits < 0) {        \
      (j)->code_bits = 0;            \
      (j)->code_buffer = 0;          \
    }                                \
    stbi__grow_buffer_unsafe_plain(j); \
  } while (0)

#define STBI_MALLOC(sz) ::kes::meteredMalloc(sz)
#define STBI_REALLOC(p, sz) ::kes::meteredRealloc(p, sz)
#define STBI_FREE(p) ::kes::meteredFree(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#include <stb_image.h>

namespace kes {
namespace {

constexpr int kMinFrameDelayMs = 20;

class MeterScope {
 public:
  explicit MeterScope(Meter* meter) : previous_(tMeter) { tMeter = meter; }
  ~MeterScope() { tMeter = previous_; }
  MeterScope(const MeterScope&) = delete;
  MeterScope& operator=(const MeterScope&) = delete;

 private:
  Meter* previous_;
};

uint64_t rgbaBytes(uint64_t width, uint64_t height) { return width * height * 4; }

// One output frame from a decoded RGBA8 picture: shrunk by k, premultiplied.
std::vector<uint8_t> finishFrame(const uint8_t* pixels, int width, int height, int k,
                                 Meter& meter) {
  const int outW = shrunkSide(width, k);
  const int outH = shrunkSide(height, k);
  std::vector<uint8_t> frame(rgbaBytes(outW, outH));
  meter.keep(frame.size());
  shrinkRgba(pixels, width, height, k, frame.data());
  premultiplyRgba(frame.data(), frame.size() / 4);
  return frame;
}

void finishStill(const uint8_t* pixels, int width, int height, const DecodeLimits& limits,
                 Meter& meter, Image& image) {
  const int k = shrinkFactor(width, height, limits.maxSide);
  image.frames.push_back(finishFrame(pixels, width, height, k, meter));
  image.width = shrunkSide(width, k);
  image.height = shrunkSide(height, k);
  image.delays.push_back(0);
  image.ok = true;
}

void decodePsd(const uint8_t* data, size_t size, const DecodeLimits& limits, Meter& meter,
               Image& image) {
  PsdHeader header;
  image.error = readPsdHeader(data, size, header);
  if (!image.error.empty()) return;
  if (header.width < 1 || header.height < 1) {
    image.error = "decode failed";
    return;
  }
  const uint64_t bytes = rgbaBytes(header.width, header.height);
  if (bytes > limits.maxFrameBytes) {
    image.error = "too large";
    return;
  }
  std::vector<uint8_t> pixels(bytes);
  meter.add(bytes);
  image.error = readPsdPixels(data, size, header, pixels.data());
  if (image.error.empty()) finishStill(pixels.data(), header.width, header.height, limits, meter, image);
  meter.remove(bytes);
}

void decodeStill(const uint8_t* data, size_t size, const DecodeLimits& limits, Meter& meter,
                 Image& image) {
  if (isPsd(data, size)) {
    decodePsd(data, size, limits, meter, image);
    return;
  }
  if (size > static_cast<size_t>(INT_MAX)) {
    image.error = "too large";
    return;
  }
  const int len = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  // A small file can declare a huge picture: judge the size before stb allocates for it.
  if (stbi_info_from_memory(data, len, &width, &height, &channels) && width > 0 && height > 0) {
    if (rgbaBytes(width, height) > limits.maxFrameBytes) {
      image.error = "too large";
      return;
    }
    meter.cap = std::max(workingCap(rgbaBytes(width, height)), pngWorkingCap(data, size));
  } else {
    meter.cap = kWorkingAllowance;  // the decode will most likely fail; keep it small
  }
  stbi__g_failure_reason = nullptr;  // a reason left from the header probe is not ours
  width = height = 0;
  stbi_uc* pixels = stbi_load_from_memory(data, len, &width, &height, &channels, 4);
  if (!pixels || width < 1 || height < 1) {
    const char* reason = stbi_failure_reason();
    image.error = reason && *reason ? reason : "decode failed";
    stbi_image_free(pixels);
    return;
  }
  finishStill(pixels, width, height, limits, meter, image);
  stbi_image_free(pixels);
}

void decodeAnimation(const uint8_t* data, size_t size, const DecodeLimits& limits, Meter& meter,
                     Image& image) {
  image.error = "bad gif";
  if (size < 10 || size > static_cast<size_t>(INT_MAX)) return;
  // Logical screen size from the header: every composed frame has this size.
  const int width = data[6] | (data[7] << 8);
  const int height = data[8] | (data[9] << 8);
  if (width < 1 || height < 1 || rgbaBytes(width, height) > limits.maxFrameBytes) return;

  meter.cap = workingCap(rgbaBytes(width, height));
  const int k = shrinkFactor(width, height, limits.maxSide);
  const uint64_t frameBytes = std::max<uint64_t>(
      rgbaBytes(shrunkSide(width, k), shrunkSide(height, k)), 1);
  const uint64_t allowed = std::max<uint64_t>(limits.animationBudget / frameBytes, 1);

  stbi__context s;
  stbi__start_mem(&s, data, static_cast<int>(size));
  if (!stbi__gif_test(&s)) return;
  auto g = std::make_unique<stbi__gif>();  // value-initialised: stb expects zeros
  int channels = 0;
  while (image.frames.size() < allowed) {
    // No "two back" frame: stb then restores a "previous" disposal to the canvas as it was
    // before the frame was drawn, which is what that disposal means.
    stbi_uc* canvas = stbi__gif_load_next(&s, g.get(), &channels, 4, nullptr);
    if (!canvas || canvas == reinterpret_cast<stbi_uc*>(&s)) break;
    if (g->w != width || g->h != height) break;
    image.frames.push_back(finishFrame(canvas, width, height, k, meter));
    image.delays.push_back(std::max(g->delay, kMinFrameDelayMs));
  }
  STBI_FREE(g->out);
  STBI_FREE(g->background);
  STBI_FREE(g->history);
  if (image.frames.empty()) return;
  image.width = shrunkSide(width, k);
  image.height = shrunkSide(height, k);
  image.error.clear();
  image.ok = true;
}

}  // namespace

std::shared_ptr<Image> decodeImage(const uint8_t* data, size_t size, const std::string& path,
                                   const DecodeLimits& limits, DecodeStats* stats) {
  auto image = std::make_shared<Image>();
  image->path = path;
  Meter meter;
  {
    MeterScope scope(&meter);
    if (size > 6 && std::memcmp(data, "GIF8", 4) == 0)
      decodeAnimation(data, size, limits, meter, *image);
    else
      decodeStill(data, size, limits, meter, *image);
  }
  if (stats) stats->peakBytes = meter.peak;
  return image;
}

std::shared_ptr<Image> loadImage(const std::string& path, int maxSide, uint64_t animationBudget) {
  std::vector<uint8_t> bytes;
  if (!platform::readFile(path, bytes, kMaxImageFileBytes) || bytes.empty()) {
    auto image = std::make_shared<Image>();
    image->path = path;
    image->error = "cannot read file";
    return image;
  }
  DecodeLimits limits;
  limits.maxSide = maxSide;
  limits.animationBudget = animationBudget;
  return decodeImage(bytes.data(), bytes.size(), path, limits, nullptr);
}

}  // namespace kes
