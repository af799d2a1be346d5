// Photoshop files: the merged picture stored after the layers (RGB mode, 8 or 16 bits per
// channel, raw or PackBits planes), read by us rather than stb because stb's removal of the
// white matte converts out-of-range floats to bytes for partly transparent pixels whose
// colour lies below the matte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kes {

struct PsdHeader {
  int width = 0;
  int height = 0;
  int channels = 0;
  int depth = 0;         // bits per channel: 8 or 16
  bool packBits = false;
  size_t dataOffset = 0; // first byte of the planes (after the PackBits row counts)
};

bool isPsd(const uint8_t* data, size_t size);

// Fills the header; returns an empty string, or the reason the file cannot be read
// ("wrong version", "wrong channel count", "too large", "unsupported bit depth",
// "wrong color format", "bad compression", "outofdata").
std::string readPsdHeader(const uint8_t* data, size_t size, PsdHeader& header);

// Decodes into rgba (width x height x 4, straight colour): missing colour channels are 0,
// a missing alpha 255, data past the end of the file reads as 0. Returns "" or "corrupt".
std::string readPsdPixels(const uint8_t* data, size_t size, const PsdHeader& header,
                          uint8_t* rgba);

}  // namespace kes
