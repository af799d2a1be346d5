// Pixel work of the decoder on RGBA8 rows: the whole-factor box shrink (on straight
// colour) and premultiplication. Integer only, one pass over the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kes {

// Smallest k >= 1 for which width / k and height / k (integer division) are both at
// most maxSide.
int shrinkFactor(int width, int height, int maxSide);

// A side after shrinking by k: side / k, or 1 when the side is shorter than k (a
// 5000 x 1 strip keeps one row instead of vanishing).
int shrunkSide(int side, int k);

// dst (shrunkSide(width, k) x shrunkSide(height, k) x 4) = mean of each k x k block,
// per channel, truncated. Input columns and rows that do not fill a whole block are
// dropped; k == 1 copies.
void shrinkRgba(const uint8_t* src, int width, int height, int k, uint8_t* dst);

// c = (c x a + 127) / 255 for R, G and B of every pixel; alpha stays.
void premultiplyRgba(uint8_t* rgba, size_t pixelCount);

}  // namespace kes
