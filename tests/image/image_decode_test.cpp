/*
 * Tests the decoder that turns picture bytes or files into premultiplied RGBA frames with
 * per-frame delays, covering pixel arithmetic, still formats, GIF animations, failures and file
 * loading. Most tests build a picture in memory with the test helpers, sometimes patch header
 * bytes to make it corrupt or oversized, and pass it through the local decode wrapper. Results are
 * read back with pixelAt, which assumes each frame is row-major with four bytes per pixel. Memory
 * tests pass a DecodeStats and bound its peakBytes. The loadImage tests write files into a
 * temporary directory first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "image/pixel_ops.h"
#include "tests/image/picture_files.h"
#include "tests/support/temp_dir.h"

namespace kes {
namespace {

using test::Bytes;
using test::Rgba;

// Used for animation budgets and for the bounds on DecodeStats::peakBytes.
constexpr uint64_t kMiB = 1024 * 1024;

// Every in-memory decode gets the fixed path "picture", which the failure test expects to find in
// image->path even when decoding fails.
std::shared_ptr<Image> decode(const Bytes& bytes, DecodeLimits limits = {},
                              DecodeStats* stats = nullptr) {
  return decodeImage(bytes.data(), bytes.size(), "picture", limits, stats);
}

// Offset is (y * width + x) * 4; y is widened to size_t first so large frames cannot overflow int.
// With width 8, pixel (5, 1) starts at (8 + 5) * 4 = 52. Only the frame index is range-checked, by
// at().
Rgba pixelAt(const Image& image, int frame, int x, int y) {
  const uint8_t* p = &image.frames.at(frame)[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Each channel is checked separately so a failure names the channel and position; a tolerance of 0
// demands exact bytes.
void expectPixel(const Image& image, int frame, int x, int y, Rgba want, int tolerance = 0) {
  const Rgba got = pixelAt(image, frame, x, y);
  EXPECT_NEAR(got.r, want.r, tolerance) << "R at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, tolerance) << "G at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, tolerance) << "B at " << x << "," << y;
  EXPECT_NEAR(got.a, want.a, tolerance) << "A at " << x << "," << y;
}

// --- pixel arithmetic -------------------------------------------------------------------

TEST(PixelOps, ShrinkFactorIsTheSmallestWholeFactorThatFits) {
  // k is the expected factor and outW/outH the expected sides. The cases show a shrunk side is the
  // side divided by k, rounded down but never below 1. For 5000 wide, k = 2 still gives 2500 >
  // 2048, so k = 3 and 5000 / 3 = 1666. For 6146 wide, 6146 / 3 = 2048 fits, while the 1-pixel
  // height gives 1 / 3 = 0, which is raised to 1.
  struct Case { int w, h, maxSide, k, outW, outH; };
  const Case cases[] = {
      {4096, 1000, 2048, 2, 2048, 500},
      {5000, 1000, 2048, 3, 1666, 333},
      {2048, 2048, 2048, 1, 2048, 2048},
      {2049, 10, 2048, 2, 1024, 5},
      {1000, 6147, 2048, 4, 250, 1536},
      {6146, 1, 2048, 3, 2048, 1},  // a side shorter than k keeps one pixel
      {1, 1, 2048, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const int k = shrinkFactor(c.w, c.h, c.maxSide);
    EXPECT_EQ(k, c.k) << c.w << "x" << c.h;
    EXPECT_EQ(shrunkSide(c.w, k), c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(shrunkSide(c.h, k), c.outH) << c.w << "x" << c.h;
  }
}

TEST(PixelOps, BoxShrinkTruncatesTheBlockMeanAndDropsPartialBlocks) {
  // 5 x 3 by k = 2: blocks cover columns 0-3 and rows 0-1; column 4 and row 2 are dropped.
  const Bytes src = test::makePixels(5, 3, [](int x, int y) -> Rgba {
    // White on the dropped column and row would raise every mean if the partial blocks were
    // counted.
    if (x == 4 || y == 2) return {255, 255, 255, 255};
    return {uint8_t(x % 2 ? 255 : 0), uint8_t(y == 0 ? 10 : 11), uint8_t(x * 10), 200};
  });
  // The output is 5 / 2 = 2 by 3 / 2 = 1 pixels.
  Bytes dst(2 * 1 * 4);
  // Arguments: source, source width and height, factor k, then the destination buffer, which the
  // caller sizes.
  shrinkRgba(src.data(), 5, 3, 2, dst.data());
  // R: (0 + 255 + 0 + 255) / 4 = 127; G: (10 + 10 + 11 + 11) / 4 = 10;
  // B: (0 + 10 + 0 + 10) / 4 = 5 and (20 + 30 + 20 + 30) / 4 = 25.
  EXPECT_EQ(dst, (Bytes{127, 10, 5, 200, 127, 10, 25, 200}));
}

TEST(PixelOps, PremultiplyRoundsToNearest) {
  struct Case { Rgba in, out; };
  // Each channel becomes c * a / 255, rounded to nearest. For example, 128 * 128 / 255 = 64.25
  // gives 64, and 255 * 128 / 255 = 128. Alpha 0 zeroes the colour, and alpha 255 leaves it
  // unchanged.
  const Case cases[] = {
      {{255, 128, 0, 128}, {128, 64, 0, 128}},
      {{10, 20, 30, 0}, {0, 0, 0, 0}},
      {{200, 100, 50, 255}, {200, 100, 50, 255}},
      {{255, 255, 255, 1}, {1, 1, 1, 1}},
      {{1, 2, 3, 127}, {0, 1, 1, 127}},  // 0.498 down, 0.996 and 1.494 to 1
  };
  for (const Case& c : cases) {
    uint8_t px[4] = {c.in.r, c.in.g, c.in.b, c.in.a};
    // Works in place; the second argument is the pixel count.
    premultiplyRgba(px, 1);
    EXPECT_EQ(px[0], c.out.r);
    EXPECT_EQ(px[1], c.out.g);
    EXPECT_EQ(px[2], c.out.b);
    EXPECT_EQ(px[3], c.out.a);
  }
}

// --- still pictures ---------------------------------------------------------------------

TEST(DecodeStill, EveryFormatInUseGivesPremultipliedRgbaTopRowFirst) {
  // Top half red, bottom half blue, one half-transparent pixel at (1, 0) where the format
  // keeps alpha.
  const int w = 8, h = 6;
  const Bytes px = test::makePixels(w, h, [](int x, int y) -> Rgba {
    // Its premultiplied value is {128, 64, 0, 128}, as in the first premultiply case.
    if (x == 1 && y == 0) return {255, 128, 0, 128};
    return y < 3 ? Rgba{250, 0, 0, 255} : Rgba{0, 0, 250, 255};
  });
  std::vector<uint16_t> px16(px.size());
  // Each 8-bit value becomes the high byte of a 16-bit sample with 0x7F below it. The 16-bit case
  // is still checked at tolerance 0, so the decoder must bring each sample back to the same byte.
  for (size_t i = 0; i < px.size(); ++i) px16[i] = static_cast<uint16_t>(px[i] << 8 | 0x7F);

  // alpha is false for the formats written without alpha, so the half-transparent pixel is
  // skipped. The JPEG is written at quality 100 and is lossy, so it gets a tolerance of 12.
  struct Case { const char* name; Bytes file; bool alpha; int tolerance; };
  const Case cases[] = {
      {"png", test::pngRgba8(w, h, px), true, 0},
      {"png 16-bit", test::pngRgba16(w, h, px16), true, 0},
      {"tga", test::tgaRgba(w, h, px), true, 0},
      {"bmp", test::bmpRgb(w, h, px), false, 0},
      {"jpeg", test::jpegRgb(w, h, px, 100), false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(c.file);
    ASSERT_TRUE(image->ok) << image->error;
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    ASSERT_EQ(image->frames.size(), 1u);
    EXPECT_EQ(image->frames[0].size(), size_t(w * h * 4));
    // A still picture carries exactly one delay, 0.
    EXPECT_EQ(image->delays, std::vector<int32_t>{0});
    EXPECT_TRUE(image->error.empty());
    // Rows 1 and 4 lie away from the red/blue edge between rows 2 and 3, where JPEG blurs colour.
    expectPixel(*image, 0, 5, 1, {250, 0, 0, 255}, c.tolerance);
    expectPixel(*image, 0, 5, 4, {0, 0, 250, 255}, c.tolerance);
    if (c.alpha) expectPixel(*image, 0, 1, 0, {128, 64, 0, 128});
  }
}

TEST(DecodeStill, PhotoshopFilesLoseTheirWhiteMatte) {
  // Stored colour is matted over white: 177 at alpha 128 is straight 99 (255 x 50 / 128),
  // premultiplied 50. A colour below the matte (0 at alpha 128) cannot be undone and
  // comes out 0.
  const Bytes px = test::makePixels(5, 3, [](int x, int y) -> Rgba {
    if (x == 0 && y == 0) return {177, 177, 255, 128};
    if (x == 1 && y == 0) return {0, 0, 0, 128};
    // Fully transparent pixels come out all zero whatever the matte.
    if (x == 2) return {0, 0, 0, 0};
    // Opaque pixels are untouched by the matte: (4, 2) is {200, 200, 7, 255}.
    return {uint8_t(x * 50), uint8_t(y * 100), 7, 255};
  });
  struct Case { const char* name; Bytes file; };
  // psdRgba's extra arguments choose PackBits compression and the bit depth; every encoding must
  // give the same pixels.
  const Case cases[] = {
      {"raw", test::psdRgba(5, 3, px)},
      {"packbits", test::psdRgba(5, 3, px, true)},
      {"16-bit raw", test::psdRgba(5, 3, px, false, 16)},
      {"16-bit packbits", test::psdRgba(5, 3, px, true, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode(c.file);
    ASSERT_TRUE(image->ok) << image->error;
    EXPECT_EQ(image->width, 5);
    EXPECT_EQ(image->height, 3);
    expectPixel(*image, 0, 0, 0, {50, 50, 128, 128});
    expectPixel(*image, 0, 1, 0, {0, 0, 0, 128});
    expectPixel(*image, 0, 2, 1, {0, 0, 0, 0});
    expectPixel(*image, 0, 4, 2, {200, 200, 7, 255});
  }
}

TEST(DecodeStill, LargePicturesShrinkByAWholeFactor) {
  struct Case { int w, h, outW, outH; };
  const Case cases[] = {{4096, 1000, 2048, 500}, {5000, 1000, 1666, 333}, {2048, 2048, 2048, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Recovers k from the expected width: 4096 / 2048 = 2, 5000 / 1666 = 3, and 2048 / 2048 = 1.
    const int k = c.w / c.outW;
    // Inside whole blocks: R is 90 on the first column of each block, so the block mean is
    // 90 / k; the columns and rows that do not fill a block are white and must not count.
    const Bytes px = test::makePixels(c.w, c.h, [&](int x, int y) -> Rgba {
      if (x >= c.outW * k || y >= c.outH * k) return {255, 255, 255, 255};
      // Green ramps from 0 towards 200 down the picture, which lets row order be checked after
      // shrinking.
      return {uint8_t(x % k == 0 ? 90 : 0), uint8_t(y * 200 / c.h), 0, 255};
    });
    const auto image = decode(test::pngRgba8(c.w, c.h, px));
    ASSERT_TRUE(image->ok) << image->error;
    EXPECT_EQ(image->width, c.outW);
    EXPECT_EQ(image->height, c.outH);
    // Truncating mean: k = 2 gives 45, k = 3 gives 30, and k = 1 gives 90.
    const uint8_t r = static_cast<uint8_t>(90 / k);
    // The bottom-right output pixel is the last whole block. Its green is a ramp mean, so it is
    // taken from the image itself and only red, blue and alpha are checked.
    expectPixel(*image, 0, c.outW - 1, c.outH - 1,
                {r, pixelAt(*image, 0, c.outW - 1, c.outH - 1).g, 0, 255});
    // The top rows have green y * 200 / h = 0 in each case shown, so the first block is exactly
    // {r, 0, 0, 255}.
    expectPixel(*image, 0, 0, 0, {r, 0, 0, 255});
    // Rows keep their order: the green ramp grows downwards.
    EXPECT_GT(pixelAt(*image, 0, 0, c.outH - 1).g, pixelAt(*image, 0, 0, c.outH / 2).g);
  }
}

TEST(DecodeStill, LargeInterlaced16BitPngDecodes) {
  // A normal photo export: 1600 x 1600, RGBA, 16 bits per sample, interlaced.
  const int side = 1600;
  std::vector<uint16_t> samples(size_t(side) * side * 4);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      uint16_t* p = &samples[(size_t(y) * side + x) * 4];
      // x * 40 reaches 1599 * 40 = 63960, which still fits in 16 bits.
      p[0] = uint16_t(x * 40);
      p[1] = uint16_t(y * 40);
      // This can pass 65535 and wrap in the cast, so the expected blue below masks with 0xFFFF to
      // match.
      p[2] = uint16_t((x ^ y) * 37);
      p[3] = 0xFFFF;
    }
  DecodeLimits limits;
  // A maxSide equal to the side keeps the picture at full size, as shrinkFactor gives 1 when both
  // sides fit.
  limits.maxSide = side;
  const auto image = decode(test::pngRgba16Interlaced(side, side, samples), limits);
  ASSERT_TRUE(image->ok) << image->error;
  EXPECT_EQ(image->width, side);
  EXPECT_EQ(image->height, side);
  // 16-bit samples come down to their high byte (give or take stb's rounding).
  expectPixel(*image, 0, 1000, 300, {uint8_t(1000 * 40 >> 8), uint8_t(300 * 40 >> 8),
                                     uint8_t(((1000 ^ 300) * 37 & 0xFFFF) >> 8), 255}, 1);
  // At (1599, 1599), x ^ y is 0, so blue is 0, and 63960 >> 8 = 249 for red and green.
  expectPixel(*image, 0, 1599, 1599, {uint8_t(1599 * 40 >> 8), uint8_t(1599 * 40 >> 8), 0, 255}, 1);
}

// --- animations -------------------------------------------------------------------------

std::vector<Rgba> palette4() {
  // Index 0 is black, 1 red, 2 green and 3 blue, all opaque; tests pick colours by index.
  return {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
}

TEST(DecodeGif, DelaysAreMillisecondsWithATwentyMillisecondFloor) {
  struct Case { int hundredths; int ms; };
  // Delays are hundredths times 10 ms, raised to 20 ms when below it. 0, 1 and 2 all give 20,
  // while 3 gives 30.
  const Case cases[] = {{0, 20}, {1, 20}, {2, 20}, {3, 30}, {5, 50}, {300, 3000}};
  std::vector<test::GifFrame> frames;
  // Each frame is a 4 x 4 block of colour index 1 with the case's delay.
  for (const Case& c : cases) frames.push_back(test::solidGifFrame(4, 4, 1, c.hundredths));
  const auto image = decode(test::gifFile(4, 4, palette4(), frames));
  ASSERT_TRUE(image->ok) << image->error;
  ASSERT_EQ(image->delays.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(image->delays[i], cases[i].ms) << cases[i].hundredths << " hundredths";
}

TEST(DecodeGif, FramesAreComposedOnTheScreenAndPremultiplied) {
  std::vector<test::GifFrame> frames = {test::solidGifFrame(4, 3, 1, 10)};
  test::GifFrame patch;  // one green pixel at (2, 1) over the red frame
  patch.x = 2;
  patch.y = 1;
  patch.width = 1;
  patch.height = 1;
  patch.indices = {2};
  patch.delayCs = 10;
  frames.push_back(patch);
  // It copies the patch's position, but its only pixel is the transparent index, so frame 2 must
  // still show frame 1's green at (2, 1).
  test::GifFrame hole = patch;  // a transparent pixel leaves the one below visible
  hole.indices = {3};
  hole.transparentIndex = 3;
  frames.push_back(hole);
  // A first frame entirely in its transparent index, whose palette colour is red.
  test::GifFrame first = test::solidGifFrame(4, 3, 1, 10);
  // Not added to frames; it is decoded alone further down.
  first.transparentIndex = 1;

  const auto image = decode(test::gifFile(4, 3, palette4(), frames));
  ASSERT_TRUE(image->ok) << image->error;
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 3);
  ASSERT_EQ(image->frames.size(), 3u);
  expectPixel(*image, 0, 2, 1, {255, 0, 0, 255});
  expectPixel(*image, 1, 2, 1, {0, 255, 0, 255});
  // Pixels outside the patch keep frame 0's red.
  expectPixel(*image, 1, 0, 0, {255, 0, 0, 255});
  expectPixel(*image, 2, 2, 1, {0, 255, 0, 255});

  // It leaves the empty canvas, (0, 0, 0, 0): neither red nor opaque black. (How a
  // straight colour with alpha 0 premultiplies is in the pixel-operation table.)
  const auto empty = decode(test::gifFile(4, 3, palette4(), {first}));
  ASSERT_TRUE(empty->ok) << empty->error;
  expectPixel(*empty, 0, 3, 2, {0, 0, 0, 0});
}

TEST(DecodeGif, RestoreToPreviousDisposalShowsTheCanvasBeforeThatFrame) {
  // Frame 0 red; frame 1 draws green at (1, 1) and asks to be undone; frame 2 draws
  // nothing visible, so it must show frame 0's red again at (1, 1).
  test::GifFrame undo;
  undo.x = 1;
  undo.y = 1;
  undo.width = 1;
  undo.height = 1;
  undo.indices = {2};
  // Disposal 3 asks for the canvas to be restored to its state before this frame once it has been
  // shown.
  undo.disposal = 3;
  test::GifFrame nothing = undo;
  nothing.indices = {3};
  nothing.transparentIndex = 3;
  // Disposal 0 sets no disposal, so only the restore from frame 1 decides what frame 2 shows.
  nothing.disposal = 0;
  const auto image = decode(test::gifFile(
      3, 3, palette4(), {test::solidGifFrame(3, 3, 1, 5), undo, nothing}));
  ASSERT_TRUE(image->ok) << image->error;
  ASSERT_EQ(image->frames.size(), 3u);
  expectPixel(*image, 1, 1, 1, {0, 255, 0, 255});
  expectPixel(*image, 2, 1, 1, {255, 0, 0, 255});
}

TEST(DecodeGif, FrameBudgetKeepsTheFirstFramesThatFit) {
  // budget is animationBudget in bytes, and kept is how many leading frames should survive.
  struct Case { const char* name; int w, h, frames; uint64_t budget; int maxSide; int kept; };
  // A 10 x 10 frame is 400 bytes, so 800 bytes keeps 2, and 100 bytes still keeps 1. In the last
  // case maxSide 20 shrinks 40 x 40 by k = 2 to 1600-byte frames. The 3200-byte budget then keeps
  // 2, where unshrunk 6400-byte frames would keep none.
  const Case cases[] = {
      {"all fit", 10, 10, 5, 192 * kMiB, 2048, 5},
      {"two of 400 bytes", 10, 10, 5, 800, 2048, 2},
      {"budget below one frame keeps one", 10, 10, 5, 100, 2048, 1},
      {"budget counts shrunk frames", 40, 40, 5, 2 * 20 * 20 * 4, 20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::GifFrame> frames;
    for (int i = 0; i < c.frames; ++i)
      frames.push_back(test::solidGifFrame(c.w, c.h, uint8_t(1 + i % 3), 4));
    DecodeLimits limits;
    limits.animationBudget = c.budget;
    limits.maxSide = c.maxSide;
    const auto image = decode(test::gifFile(c.w, c.h, palette4(), frames), limits);
    ASSERT_TRUE(image->ok) << image->error;
    EXPECT_EQ(image->frames.size(), size_t(c.kept));
    EXPECT_EQ(image->delays.size(), size_t(c.kept));
    // The kept frames are the first ones, in order.
    for (int i = 0; i < c.kept; ++i)
      EXPECT_EQ(pixelAt(*image, i, 0, 0).r, (1 + i % 3) == 1 ? 255 : 0) << "frame " << i;
  }
}

// One 1 x 1 patch per frame on a large screen: every decoded frame is the whole screen.
Bytes bigAnimation(int side, int frameCount) {
  std::vector<test::GifFrame> frames;
  for (int i = 0; i < frameCount; ++i) {
    test::GifFrame f;
    // The patch walks along the top row, with y left at its default; every frame still decodes to
    // the whole screen.
    f.x = i % side;
    f.width = 1;
    f.height = 1;
    f.indices = {uint8_t(1 + i % 3)};
    f.delayCs = 4;
    frames.push_back(f);
  }
  return test::gifFile(side, side, palette4(), frames);
}

TEST(DecodeGif, HundredFramesOf2048SquaredKeepTwelveWithinBoundedMemory) {
  DecodeStats stats;
  const auto image = decode(bigAnimation(2048, 100), {}, &stats);
  ASSERT_TRUE(image->ok) << image->error;
  EXPECT_EQ(image->width, 2048);
  EXPECT_EQ(image->height, 2048);
  // Each 2048 x 2048 frame is 16 MiB, and twelve of them make 192 MiB.
  EXPECT_EQ(image->frames.size(), 12u);
  // 12 kept frames of 16 MiB plus stb's canvas, background and history (36 MiB); the
  // all-frames loader would hold 1600 MiB.
  EXPECT_LE(stats.peakBytes, 192 * kMiB + 40 * kMiB);
}

// --- failures ---------------------------------------------------------------------------

TEST(DecodeFailure, ErrorTextsNameTheCause) {
  const Bytes png = test::pngRgba8(16, 16, test::makePixels(16, 16, [](int, int) { return Rgba{}; }));
  Bytes badSignature = png;
  badSignature[1] = 'Q';
  Bytes jpegNoSoi = test::jpegRgb(8, 8, test::makePixels(8, 8, [](int, int) { return Rgba{}; }));
  // A JPEG begins with the marker pair FF D8; replacing D8 with D9 leaves no start marker, so the
  // format is not recognised at all.
  jpegNoSoi[1] = 0xD9;
  Bytes jpegTooManyCodes = test::jpegRgb(8, 8, test::makePixels(8, 8, [](int, int) { return Rgba{}; }));
  // After a DHT marker (FF C4) come two length bytes, one class/id byte, then 16 code counts at i
  // + 5 to i + 20. The loop bound keeps all of them inside the buffer.
  for (size_t i = 0; i + 21 < jpegTooManyCodes.size(); ++i)
    if (jpegTooManyCodes[i] == 0xFF && jpegTooManyCodes[i + 1] == 0xC4) {
      // 16 counts of 200 give 3200 codes, more than the 256 slots the header can describe.
      for (int n = 0; n < 16; ++n) jpegTooManyCodes[i + 5 + n] = 200;  // 3200 codes for 256 slots
      break;
    }
  const Bytes gifNoFrames = test::gifFile(4, 4, palette4(), {});
  Bytes gifNoTable = test::gifFile(4, 4, palette4(), {test::solidGifFrame(4, 4, 1, 5)});
  // Byte 10 is the packed flags of the GIF logical screen descriptor; bit 7 marks a global colour
  // table.
  gifNoTable[10] &= 0x7F;  // no global colour table, and the frame has none of its own

  struct Case { const char* name; Bytes bytes; const char* error; };
  const Case cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "unknown image type"},
      {"png, truncated", Bytes(png.begin(), png.begin() + png.size() / 2), "outofdata"},
      {"jpeg without its start marker", jpegNoSoi, "unknown image type"},
      {"jpeg huffman table with too many codes", jpegTooManyCodes, "bad DHT header"},
      {"gif signature, nothing else", Bytes{'G', 'I', 'F', '8', '9', 'a', 0}, "bad gif"},
      {"gif8 but not a gif", Bytes{'G', 'I', 'F', '8', 'x', 'x', 1, 0, 1, 0, 0, 0, 0}, "bad gif"},
      {"gif without frames", gifNoFrames, "bad gif"},
      {"gif without a colour table", gifNoTable, "bad gif"},
      {"psd in grey", [] { Bytes p = test::psdRgba(2, 2, Bytes(16, 9)); test::putBe16(p, 24, 1); return p; }(), "wrong color format"},
      {"psd of 32 bits", [] { Bytes p = test::psdRgba(2, 2, Bytes(16, 9)); test::putBe16(p, 22, 32); return p; }(), "unsupported bit depth"},
      {"psd cut in its header", [] { Bytes p = test::psdRgba(2, 2, Bytes(16, 9)); p.resize(30); return p; }(), "outofdata"},
      {"psd with a run past its plane", [] { Bytes p = test::psdRgba(2, 2, Bytes(16, 9), true); p[26 + 12 + 2 + 16] = 0x80 + 1; return p; }(), "corrupt"},
      {"gif of zero width", [] { Bytes g = test::gifFile(4, 4, palette4(), {test::solidGifFrame(4, 4, 1, 5)}); test::putLe16(g, 6, 0); return g; }(), "bad gif"},
  };
  for (const Case& c : cases) {
    const auto image = decode(c.bytes);
    EXPECT_FALSE(image->ok) << c.name;
    EXPECT_EQ(image->error, c.error) << c.name;
    EXPECT_TRUE(image->frames.empty()) << c.name;
    EXPECT_TRUE(image->delays.empty()) << c.name;
    // The wrapper's path is kept on the result even when decoding fails.
    EXPECT_EQ(image->path, "picture") << c.name;
  }
}

TEST(DecodeFailure, HugeDeclaredSizesAreRefusedBeforeAnyPixelBuffer) {
  const Bytes small = test::makePixels(8, 8, [](int, int) { return Rgba{1, 2, 3, 255}; });
  Bytes jpeg = test::jpegRgb(8, 8, small);
  for (size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: height, width
      test::putBe16(jpeg, i + 5, 30000);
      test::putBe16(jpeg, i + 7, 30000);
      break;
    }
  Bytes bmp = test::bmpRgb(8, 8, small);
  // In a BMP, width sits at offset 18 and height at 22.
  test::putLe32(bmp, 18, 20000);
  test::putLe32(bmp, 22, 20000);
  Bytes tga = test::tgaRgba(8, 8, small);
  // In a TGA header, width sits at offset 12 and height at 14.
  test::putLe16(tga, 12, 65535);
  test::putLe16(tga, 14, 65535);
  Bytes psd = test::psdRgba(8, 8, small);
  // In a PSD header, height sits at offset 14 and width at 18.
  test::putBe32(psd, 14, 30000);
  test::putBe32(psd, 18, 30000);

  struct Case { const char* name; Bytes bytes; const char* error; };
  const Case cases[] = {
      {"png 30000 x 30000 grey", test::pngGreyHeaderOnly(30000, 30000), "too large"},
      // 1.6 GB as RGBA: stb alone would allocate it.
      {"png 20000 x 20000 grey", test::pngGreyHeaderOnly(20000, 20000), "too large"},
      {"jpeg 30000 x 30000", jpeg, "too large"},
      {"bmp 20000 x 20000", bmp, "too large"},
      {"tga 65535 x 65535", tga, "too large"},
      {"psd 30000 x 30000", psd, "too large"},
      {"gif screen 20000 x 20000", bigAnimation(20000, 3), "bad gif"},
      {"gif screen 65535 x 65535", bigAnimation(65535, 3), "bad gif"},
  };
  for (const Case& c : cases) {
    DecodeStats stats;
    const auto image = decode(c.bytes, {}, &stats);
    EXPECT_FALSE(image->ok) << c.name;
    EXPECT_EQ(image->error, c.error) << c.name;
    // A peak under 1 MiB shows the size was refused from the header, before any pixel buffer
    // existed.
    EXPECT_LT(stats.peakBytes, 1 * kMiB) << c.name;
  }
}

TEST(DecodeFailure, AStreamInflatingFarBeyondItsPictureIsCut) {
  // 1 x 1 pixel, 256 MiB of inflated data from a 1.6 MB file: stb would grow its buffer
  // to hold it all; the decoder's memory stays within a small multiple of the picture.
  DecodeStats stats;
  const auto image = decode(test::pngInflatingTo(256 * kMiB), {}, &stats);
  EXPECT_FALSE(image->ok);
  // Cutting the stream is reported as "outofmem".
  EXPECT_EQ(image->error, "outofmem");
  EXPECT_LT(stats.peakBytes, 32 * kMiB);
}

// --- files ------------------------------------------------------------------------------

TEST(LoadImage, FormatIsChosenByContentNotByName) {
  test::TempDir dir;
  const Bytes gif = test::gifFile(4, 4, palette4(),
                                  {test::solidGifFrame(4, 4, 1, 5), test::solidGifFrame(4, 4, 2, 5)});
  const Bytes png = test::pngRgba8(2, 2, test::makePixels(2, 2, [](int, int) { return Rgba{9, 8, 7, 255}; }));
  // The names are deliberately swapped, so only the bytes can choose the format.
  test::writeFile(dir.file("moving.png"), gif);
  test::writeFile(dir.file("still.gif"), png);
  // An empty file reports the same error as a missing one, rather than an unknown image type.
  test::writeFile(dir.file("empty.png"), {});
  Bytes truncated = png;
  truncated.resize(png.size() / 2);
  // Half a PNG fails in the decoder with "outofdata", so loadImage passes decoder errors through.
  test::writeFile(dir.file("cut.png"), truncated);

  struct Case { std::string name; bool ok; size_t frames; std::string error; };
  const Case cases[] = {
      {"moving.png", true, 2, ""},
      {"still.gif", true, 1, ""},
      {"empty.png", false, 0, "cannot read file"},
      {"missing.png", false, 0, "cannot read file"},
      {"cut.png", false, 0, "outofdata"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    const auto image = loadImage(path, kImageMaxSide, kAnimationBudgetBytes);
    // loadImage returns a result object even on failure, with ok, error and path filled in.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->ok, c.ok) << c.name;
    EXPECT_EQ(image->frames.size(), c.frames) << c.name;
    EXPECT_EQ(image->error, c.error) << c.name;
    EXPECT_EQ(image->path, path) << c.name;
  }
  // A directory fails like an unreadable file.
  const auto folder = loadImage(dir.path(), kImageMaxSide, kAnimationBudgetBytes);
  EXPECT_EQ(folder->error, "cannot read file");
}

TEST(LoadImage, ShrinksToTheMaximumSideItIsGiven) {
  test::TempDir dir;
  const Bytes px = test::makePixels(300, 100, [](int, int) { return Rgba{255, 128, 0, 128}; });
  test::writeFile(dir.file("wide.png"), test::pngRgba8(300, 100, px));
  // With maxSide 100, the 300 x 100 picture needs k = 3, giving 100 x 33.
  const auto image = loadImage(dir.file("wide.png"), 100, kAnimationBudgetBytes);
  ASSERT_TRUE(image->ok) << image->error;
  EXPECT_EQ(image->width, 100);
  EXPECT_EQ(image->height, 33);
  // The colour is uniform, so the block mean keeps it, and premultiplying gives 255 * 128 / 255 =
  // 128 and 128 * 128 / 255 = 64.25, rounded to 64.
  expectPixel(*image, 0, 99, 32, {128, 64, 0, 128});
}

}  // namespace
}  // namespace kes
