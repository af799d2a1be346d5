// A contact sheet: a title block of text lines over a grid of scaled-down frames, each
// with a caption, on a dark backdrop.
#pragma once

#include <string>
#include <vector>

#include "tools/ffgl_host.h"

namespace kes::tools {

struct SheetCell {
  const Picture* frame = nullptr;  // opaque RGBA
  std::string caption;
};

Picture contactSheet(const std::vector<std::string>& title, const std::vector<SheetCell>& cells,
                     int columns, int cellWidth);

// Draws ASCII text in a small bitmap font, `scale` pixels per font pixel.
void drawText(Picture& picture, int x, int y, const std::string& text, int scale,
              const uint8_t rgb[3]);

// Area-averaged reduction to `width` pixels wide, height in proportion.
Picture shrink(const Picture& source, int width);

}  // namespace kes::tools
