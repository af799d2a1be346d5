/*
 * Builds picture files byte by byte in memory for decoder tests and returns each as a Bytes
 * vector. The PNG, PSD and GIF writers assemble headers, chunks and blocks with the append
 * helpers. PNG chunks get a CRC32, and PNG data goes through a zlib wrapper of stored or
 * fixed-Huffman deflate blocks. GIF frames are packed by an LZW coder on top of the LSB-first
 * BitWriter. JPEG, BMP, TGA and compressed PNG go through the stb_image_write callback toBytes.
 * The put helpers patch fields of finished files in place.
 */
#include "tests/image/picture_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kes::test {
namespace {

void append(Bytes& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}
// Writes the most significant byte first, so 0x01020304 becomes 01 02 03 04.
void appendBe32(Bytes& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  append(out, b, 4);
}
void appendBe16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void appendLe16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// The table is the reflected CRC-32 polynomial, built on the first call and then reused. The
// inversions before and after the loop let the result of one call be passed back as crc to
// continue over more bytes.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Both sums are reduced modulo 65521 after every byte, so neither can overflow. An empty input
// gives 1.
uint32_t adler32(const Bytes& data) {
  uint32_t a = 1, b = 0;
  for (uint8_t v : data) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The CRC covers the four type bytes and the data but not the length, which is why the type and
// data are joined in one buffer first.
void pngChunk(Bytes& out, const char* type, const Bytes& data) {
  appendBe32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  append(out, typed.data(), typed.size());
  appendBe32(out, crc32(typed.data(), typed.size()));
}

// zlib stream of stored (uncompressed) deflate blocks.
Bytes zlibStored(const Bytes& raw) {
  // 0x78 0x01 is a zlib header with no preset dictionary, and the Adler-32 of the uncompressed
  // data closes the stream. Each stored block holds at most 65535 bytes, so 70000 bytes become
  // blocks of 65535 and 4465.
  Bytes z = {0x78, 0x01};
  size_t at = 0;
  // The do-while writes one final empty block even when raw is empty, so the stream is still
  // complete.
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    // The block header byte carries BFINAL in bit 0 and type 00 (stored). It is followed by LEN
    // and its ones' complement NLEN, both little-endian.
    z.push_back(last ? 1 : 0);
    appendLe16(z, static_cast<uint32_t>(n));
    appendLe16(z, static_cast<uint32_t>(~n & 0xFFFF));
    append(z, raw.data() + at, n);
    at += n;
  } while (at < raw.size());
  appendBe32(z, adler32(raw));
  return z;
}

Bytes pngFile(int width, int height, int bitDepth, int colourType, const Bytes& zlib,
              bool interlaced = false) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  appendBe32(ihdr, static_cast<uint32_t>(width));
  appendBe32(ihdr, static_cast<uint32_t>(height));
  ihdr.push_back(static_cast<uint8_t>(bitDepth));
  ihdr.push_back(static_cast<uint8_t>(colourType));
  // Compression method 0 and filter method 0 are the only values PNG defines.
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(interlaced ? 1 : 0);
  pngChunk(out, "IHDR", ihdr);
  pngChunk(out, "IDAT", zlib);
  pngChunk(out, "IEND", {});
  return out;
}

// Callback for the stb_image_write *_to_func calls: context is the Bytes the encoded output is
// appended to.
void toBytes(void* context, void* data, int size) {
  append(*static_cast<Bytes*>(context), data, static_cast<size_t>(size));
}

// Keeps bytes 0 to 2 of every 4 and drops alpha. A trailing partial pixel is skipped.
Bytes rgbOnly(const Bytes& rgba) {
  Bytes rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) append(rgb, &rgba[i], 3);
  return rgb;
}

// LSB-first bit packing, as GIF and deflate both use.
struct BitWriter {
  Bytes bytes;
  uint32_t acc = 0;
  int count = 0;
  // value must fit in bits. Its bits go above the count pending ones, and every full byte leaves
  // from the low end.
  void put(uint32_t value, int bits) {
    acc |= value << count;
    count += bits;
    while (count >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  // Pads the last partial byte with zero bits and resets the writer for a new stream.
  void flush() {
    if (count > 0) bytes.push_back(static_cast<uint8_t>(acc));
    acc = 0;
    count = 0;
  }
};

// Deflate's fixed-Huffman code for a literal/length symbol, bits reversed for LSB packing.
void putFixedSymbol(BitWriter& w, int symbol) {
  uint32_t code;
  int bits;
  // The fixed code ranges are 0-143 in 8 bits from 0x30, 144-255 in 9 bits from 0x190, 256-279 in
  // 7 bits from 0, and 280-287 in 8 bits from 0xC0.
  if (symbol < 144) { code = 0x30 + symbol; bits = 8; }
  else if (symbol < 256) { code = 0x190 + symbol - 144; bits = 9; }
  else if (symbol < 280) { code = symbol - 256; bits = 7; }
  else { code = 0xC0 + symbol - 280; bits = 8; }
  // Huffman codes are defined most significant bit first, but BitWriter emits the low bit first.
  // For example, the 9-bit code 0x190 goes out as 0x013.
  uint32_t reversed = 0;
  for (int i = 0; i < bits; ++i) reversed |= ((code >> i) & 1u) << (bits - 1 - i);
  w.put(reversed, bits);
}

Bytes gifLzw(const std::vector<uint8_t>& indices, int minCodeSize) {
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  // Dictionary indexed by prefix code times 256 plus the next index, with -1 meaning no entry. It
  // has room for every 12-bit code.
  std::vector<int16_t> next(4096 * 256, -1);  // (prefix code, byte) -> code
  BitWriter w;
  int codeSize = minCodeSize + 1;
  int free = clear + 2;
  w.put(clear, codeSize);
  if (!indices.empty()) {
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
      const int c = indices[i];
      const int known = next[prefix * 256 + c];
      if (known >= 0) {
        prefix = known;
        continue;
      }
      // The longest known string ended at the previous index, so its code is emitted and a new
      // string starts at c.
      w.put(prefix, codeSize);
      if (free < 4096) {
        next[prefix * 256 + c] = static_cast<int16_t>(free++);
        // The width grows once the code just assigned equals 1 << codeSize. With minCodeSize 2,
        // assigning code 8 lifts codeSize from 3 to 4 before any code above 7 can be written.
        if (free > (1 << codeSize) && codeSize < 12) ++codeSize;
      } else {
        // Once all 4096 codes are used, a clear code resets the dictionary and width instead of
        // adding an entry.
        w.put(clear, codeSize);
        std::fill(next.begin(), next.end(), -1);
        codeSize = minCodeSize + 1;
        free = clear + 2;
      }
      prefix = c;
    }
    w.put(prefix, codeSize);
  }
  w.put(end, codeSize);
  w.flush();
  return w.bytes;
}

}  // namespace

Bytes makePixels(int width, int height, const std::function<Rgba(int x, int y)>& at) {
  Bytes px(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba c = at(x, y);
      // Row-major with 4 bytes per pixel. At width 3, the pixel at x 1, y 2 starts at byte
      // (2*3+1)*4 = 28.
      uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  return px;
}

Bytes pngRgba8(int width, int height, const Bytes& rgba) {
  Bytes raw;
  // Each row gets one extra filter byte. A 2 x 2 image gives 2 rows of 1 + 8 bytes, or 18 bytes.
  raw.reserve(rgba.size() + height);
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    append(raw, rgba.data() + row * y, row);
  }
  return pngFile(width, height, 8, 6, zlibStored(raw));
}

Bytes pngRgba16(int width, int height, const std::vector<uint16_t>& rgba) {
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    // rgba holds width*4 samples per row. Each becomes two big-endian bytes, so a row is 1 +
    // 8*width bytes.
    for (int i = 0; i < width * 4; ++i) appendBe16(raw, rgba[static_cast<size_t>(y) * width * 4 + i]);
  }
  return pngFile(width, height, 16, 6, zlibStored(raw));
}

Bytes pngRgba16Interlaced(int width, int height, const std::vector<uint16_t>& rgba) {
  // The seven Adam7 passes one after the other, each a run of filtered rows.
  const int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
  const int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
  Bytes raw;
  for (int pass = 0; pass < 7; ++pass) {
    // A pass whose first pixel lies outside the image has no rows at all, not even filter bytes.
    // In a 3 x 3 image, passes 1 and 2 are skipped and the other five carry 1+1+2+2+3 = 9 pixels.
    if (x0[pass] >= width || y0[pass] >= height) continue;
    for (int y = y0[pass]; y < height; y += dy[pass]) {
      raw.push_back(0);
      for (int x = x0[pass]; x < width; x += dx[pass])
        for (int c = 0; c < 4; ++c)
          appendBe16(raw, rgba[(static_cast<size_t>(y) * width + x) * 4 + c]);
    }
  }
  return pngFile(width, height, 16, 6, zlibStored(raw), true);
}

Bytes pngGreyHeaderOnly(int width, int height) {
  // The IDAT holds 512 zero bytes whatever the size, and an 8-bit grey row needs 1 + width bytes.
  // So 511 x 1 is exactly filled, and any larger size declares more than it holds.
  return pngFile(width, height, 8, 0, zlibStored(Bytes(512, 0)));
}

Bytes pngInflatingTo(uint64_t inflatedBytes) {
  // One fixed-Huffman block: a literal zero, then copies of 258 bytes at distance 1.
  BitWriter w;
  w.put(1, 1);  // final block
  w.put(1, 2);  // fixed Huffman
  putFixedSymbol(w, 0);
  // Output is 1 + 258*k bytes, never above inflatedBytes. For 1000, the loop writes three copies
  // and the stream inflates to 775 bytes.
  for (uint64_t done = 1; done + 258 <= inflatedBytes; done += 258) {
    putFixedSymbol(w, 285);  // length 258, no extra bits
    w.put(0, 5);             // distance code 0 = 1
  }
  putFixedSymbol(w, 256);
  w.flush();
  Bytes z = {0x78, 0x01};
  z.insert(z.end(), w.bytes.begin(), w.bytes.end());
  appendBe32(z, 1);  // adler of the first pixel row only; stb does not check it
  return pngFile(1, 1, 8, 0, z);
}

Bytes pngCompressed(int width, int height, const Bytes& rgba) {
  Bytes out;
  // Row stride is width*4 because the pixels are tightly packed RGBA.
  stbi_write_png_to_func(toBytes, &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

Bytes jpegRgb(int width, int height, const Bytes& rgba, int quality) {
  Bytes out;
  const Bytes rgb = rgbOnly(rgba);
  // JPEG has no alpha, so only the RGB bytes are passed.
  stbi_write_jpg_to_func(toBytes, &out, width, height, 3, rgb.data(), quality);
  return out;
}

Bytes bmpRgb(int width, int height, const Bytes& rgba) {
  Bytes out;
  const Bytes rgb = rgbOnly(rgba);
  stbi_write_bmp_to_func(toBytes, &out, width, height, 3, rgb.data());
  return out;
}

Bytes tgaRgba(int width, int height, const Bytes& rgba) {
  Bytes out;
  // TGA keeps all four channels, unlike the BMP and JPEG writers.
  stbi_write_tga_to_func(toBytes, &out, width, height, 4, rgba.data());
  return out;
}

Bytes psdRgba(int width, int height, const Bytes& rgba, bool packBits, int depth) {
  // The header holds the signature, version 1, six reserved zeros, 4 channels, height before
  // width, depth, and colour mode 3. Then come three empty length-prefixed sections and the
  // compression field, where 1 is PackBits.
  Bytes out = {'8', 'B', 'P', 'S'};
  appendBe16(out, 1);
  out.insert(out.end(), 6, 0);
  appendBe16(out, 4);  // channels
  appendBe32(out, static_cast<uint32_t>(height));
  appendBe32(out, static_cast<uint32_t>(width));
  appendBe16(out, static_cast<uint32_t>(depth));
  appendBe16(out, 3);  // RGB
  appendBe32(out, 0);  // colour mode data
  appendBe32(out, 0);  // image resources
  appendBe32(out, 0);  // layers and masks
  appendBe16(out, packBits ? 1 : 0);
  const int bytes = depth / 8;
  // Planar order: every row of channel 0, then of channel 1, and so on. Each 8-bit value is
  // repeated depth/8 times.
  std::vector<Bytes> rows;  // one per channel and row
  for (int c = 0; c < 4; ++c)
    for (int y = 0; y < height; ++y) {
      Bytes row;
      for (int x = 0; x < width; ++x)
        for (int b = 0; b < bytes; ++b) row.push_back(rgba[(static_cast<size_t>(y) * width + x) * 4 + c]);
      rows.push_back(row);
    }
  if (!packBits) {
    for (const Bytes& row : rows) append(out, row.data(), row.size());
    return out;
  }
  std::vector<Bytes> packed;
  for (const Bytes& row : rows) {
    Bytes p;
    size_t i = 0;
    while (i < row.size()) {
      size_t run = 1;
      while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
      // Runs of three or more equal bytes, up to 128, are stored as 257 minus the length followed
      // by the byte. The row 5 5 5 5 7 8 becomes 253 5, then the literal 1 7 8.
      if (run >= 3) {
        p.push_back(static_cast<uint8_t>(257 - run));
        p.push_back(row[i]);
        i += run;
        continue;
      }
      size_t lit = 1;
      // A literal stops at 128 bytes or just before three equal bytes, so those bytes start a run
      // instead.
      while (i + lit < row.size() && lit < 128 &&
             !(i + lit + 2 < row.size() && row[i + lit] == row[i + lit + 1] &&
               row[i + lit] == row[i + lit + 2]))
        ++lit;
      p.push_back(static_cast<uint8_t>(lit - 1));
      append(p, row.data() + i, lit);
      i += lit;
    }
    packed.push_back(p);
  }
  // Compressed data is preceded by a table of big-endian byte counts, one per channel row and in
  // the same order.
  for (const Bytes& p : packed) appendBe16(out, static_cast<uint32_t>(p.size()));
  for (const Bytes& p : packed) append(out, p.data(), p.size());
  return out;
}

Bytes gifFile(int width, int height, const std::vector<Rgba>& palette,
              const std::vector<GifFrame>& frames) {
  // The global table must be a power of two in size. Five colours give tableBits 3 and eight
  // entries, the last three black. An empty palette still gets two.
  int tableBits = 1;
  while ((1 << tableBits) < static_cast<int>(palette.size())) ++tableBits;
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  appendLe16(out, static_cast<uint32_t>(width));
  appendLe16(out, static_cast<uint32_t>(height));
  // 0x80 marks a global colour table, 0x70 sets the colour resolution, and the low bits encode the
  // table size as tableBits minus 1.
  out.push_back(static_cast<uint8_t>(0x80 | 0x70 | (tableBits - 1)));
  out.push_back(0);  // background index
  out.push_back(0);  // aspect
  for (int i = 0; i < (1 << tableBits); ++i) {
    const Rgba c = i < static_cast<int>(palette.size()) ? palette[i] : Rgba{};
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
  for (const GifFrame& f : frames) {
    if (f.control) {
      out.push_back(0x21);
      out.push_back(0xF9);
      out.push_back(4);
      // The packed byte holds the disposal method in bits 2-4 and the transparency flag in bit 0.
      // The index byte is 0 when there is no transparent colour.
      out.push_back(static_cast<uint8_t>((f.disposal << 2) | (f.transparentIndex >= 0 ? 1 : 0)));
      appendLe16(out, static_cast<uint32_t>(f.delayCs));
      out.push_back(static_cast<uint8_t>(std::max(f.transparentIndex, 0)));
      out.push_back(0);
    }
    out.push_back(0x2C);
    appendLe16(out, static_cast<uint32_t>(f.x));
    appendLe16(out, static_cast<uint32_t>(f.y));
    appendLe16(out, static_cast<uint32_t>(f.width));
    appendLe16(out, static_cast<uint32_t>(f.height));
    // No local colour table and no interlace.
    out.push_back(0);
    // GIF requires an LZW minimum code size of at least 2, even for a two-colour table.
    const int minCode = std::max(2, tableBits);
    out.push_back(static_cast<uint8_t>(minCode));
    const Bytes lzw = gifLzw(f.indices, minCode);
    // LZW data is cut into sub-blocks of up to 255 bytes, each prefixed by its length, and a
    // zero-length block ends the frame.
    for (size_t at = 0; at < lzw.size(); at += 255) {
      const size_t n = std::min<size_t>(255, lzw.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      append(out, lzw.data() + at, n);
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

GifFrame solidGifFrame(int width, int height, uint8_t index, int delayCs) {
  GifFrame f;
  f.width = width;
  f.height = height;
  // The frame sits at 0,0 and keeps the default control settings: no transparency and disposal 0.
  f.indices.assign(static_cast<size_t>(width) * height, index);
  f.delayCs = delayCs;
  return f;
}

void putBe16(Bytes& b, size_t at, uint32_t v) {
  // at() throws std::out_of_range when the patched bytes lie past the end of b, rather than
  // writing outside it.
  b.at(at) = uint8_t(v >> 8);
  b.at(at + 1) = uint8_t(v);
}
void putBe32(Bytes& b, size_t at, uint32_t v) {
  putBe16(b, at, v >> 16);
  putBe16(b, at + 2, v & 0xFFFF);
}
void putLe16(Bytes& b, size_t at, uint32_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void putLe32(Bytes& b, size_t at, uint32_t v) {
  putLe16(b, at, v & 0xFFFF);
  putLe16(b, at + 2, v >> 16);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  // u8path reads the path as UTF-8. The stream state is checked after the write, so a failed open
  // or a failed write both throw.
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace kes::test
