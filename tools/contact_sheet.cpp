/*
 * Builds contact-sheet images in software RGBA. shrink area-averages each frame into a thumbnail,
 * paste and fill write rectangles with clipping, and drawText turns stb_easy_font quads into
 * filled rectangles. contactSheet sizes the sheet from the title line count, the thumbnail sizes
 * and the grid shape, paints the backdrop, writes the title, then places each thumbnail with its
 * caption below it.
 */
#include "tools/contact_sheet.h"

#include <algorithm>

#define STB_EASY_FONT_IMPLEMENTATION
#include <stb_easy_font.h>

namespace kes::tools {
namespace {

constexpr int kMargin = 12;
constexpr int kTextScale = 2;
// 12 is the font's line pitch in font pixels, so a line takes 24 sheet pixels at scale 2.
constexpr int kLineHeight = 12 * kTextScale;
constexpr uint8_t kBackdrop[3] = {24, 24, 28};
constexpr uint8_t kTitleColour[3] = {235, 235, 235};
constexpr uint8_t kCaptionColour[3] = {170, 170, 180};

// Clamps the half-open box [x0,x1) by [y0,y1) to the picture, so boxes that run off any edge are
// cut and empty boxes write nothing. Alpha is always set to 255.
void fill(Picture& p, int x0, int y0, int x1, int y1, const uint8_t rgb[3]) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, p.width);
  y1 = std::min(y1, p.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      uint8_t* px = &p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
      px[0] = rgb[0];
      px[1] = rgb[1];
      px[2] = rgb[2];
      px[3] = 255;
    }
}

// Clips only at the right and bottom edges, so x0 and y0 must be non-negative. Rows are copied
// whole, up to the target's right edge.
void paste(Picture& target, const Picture& source, int x0, int y0) {
  for (int y = 0; y < source.height && y0 + y < target.height; ++y) {
    const int n = std::min(source.width, target.width - x0);
    if (n <= 0) return;
    std::copy_n(&source.rgba[size_t(y) * size_t(source.width) * 4], size_t(n) * 4,
                &target.rgba[(size_t(y0 + y) * size_t(target.width) + size_t(x0)) * 4]);
  }
}

}  // namespace

void drawText(Picture& picture, int x, int y, const std::string& text, int scale,
              const uint8_t rgb[3]) {
  // Each quad stb_easy_font emits is an axis-aligned rectangle: 4 vertices of 16 bytes.
  static char buffer[16 * 4 * 4096];
  const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, buffer,
                                        int(sizeof buffer));
  for (int q = 0; q < quads; ++q) {
    // Vertices 0 and 2 of each 64-byte quad are opposite corners, with x and y as the first two
    // floats. They are scaled from font pixels and offset by (x, y).
    const float* v0 = reinterpret_cast<const float*>(buffer + q * 64);
    const float* v2 = reinterpret_cast<const float*>(buffer + q * 64 + 32);
    fill(picture, x + int(v0[0]) * scale, y + int(v0[1]) * scale, x + int(v2[0]) * scale,
         y + int(v2[1]) * scale, rgb);
  }
}

Picture shrink(const Picture& source, int width) {
  Picture out;
  // Never enlarges: the width is clamped to 1..source width, and the height keeps the aspect
  // ratio. Example: 100x50 to width 40 gives 40x20.
  out.width = std::max(1, std::min(width, source.width));
  out.height = std::max(1, int(int64_t(source.height) * out.width / std::max(1, source.width)));
  out.rgba.assign(size_t(out.width) * size_t(out.height) * 4, 0);
  for (int y = 0; y < out.height; ++y) {
    const int sy0 = int(int64_t(y) * source.height / out.height);
    const int sy1 = std::max(sy0 + 1, int(int64_t(y + 1) * source.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int sx0 = int(int64_t(x) * source.width / out.width);
      // For 100 to 40 columns, output x=0 averages source 0..1 and x=1 averages 2..4. The max
      // keeps every span at least one pixel wide.
      const int sx1 = std::max(sx0 + 1, int(int64_t(x + 1) * source.width / out.width));
      uint32_t sum[4] = {};
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx)
          for (int c = 0; c < 4; ++c)
            sum[c] += source.rgba[(size_t(sy) * size_t(source.width) + size_t(sx)) * 4 + size_t(c)];
      const uint32_t n = uint32_t((sy1 - sy0) * (sx1 - sx0));
      for (int c = 0; c < 4; ++c)
        out.rgba[(size_t(y) * size_t(out.width) + size_t(x)) * 4 + size_t(c)] =
            uint8_t((sum[c] + n / 2) / n);
    }
  }
  return out;
}

Picture contactSheet(const std::vector<std::string>& title, const std::vector<SheetCell>& cells,
                     int columns, int cellWidth) {
  // Clamps columns to 1..cell count. With no cells, the min gives 0 and the max gives 1.
  columns = std::max(1, std::min(columns, int(cells.size())));
  std::vector<Picture> thumbs;
  int cellHeight = 0;
  for (const auto& cell : cells) {
    thumbs.push_back(shrink(*cell.frame, cellWidth));
    cellHeight = std::max(cellHeight, thumbs.back().height);
    cellWidth = std::max(cellWidth, thumbs.back().width);
  }
  // The column pitch is the first thumbnail's width, which is below the requested width when that
  // frame is narrower.
  cellWidth = thumbs.empty() ? cellWidth : thumbs.front().width;
  const int rows = (int(cells.size()) + columns - 1) / columns;
  const int titleHeight = int(title.size()) * kLineHeight + kMargin;
  const int rowHeight = cellHeight + kLineHeight + kMargin / 2;

  Picture sheet;
  sheet.width = kMargin + columns * (cellWidth + kMargin);
  // Example: two title lines, three cells, two columns, 160x90 thumbnails give 12+60+2*120 = 312
  // by 12+2*172 = 356 pixels.
  sheet.height = kMargin + titleHeight + rows * rowHeight;
  sheet.rgba.resize(size_t(sheet.width) * size_t(sheet.height) * 4);
  fill(sheet, 0, 0, sheet.width, sheet.height, kBackdrop);
  int y = kMargin;
  for (const auto& line : title) {
    drawText(sheet, kMargin, y, line, kTextScale, kTitleColour);
    y += kLineHeight;
  }
  y += kMargin;
  for (size_t i = 0; i < thumbs.size(); ++i) {
    const int x = kMargin + int(i % size_t(columns)) * (cellWidth + kMargin);
    const int top = y + int(i / size_t(columns)) * rowHeight;
    paste(sheet, thumbs[i], x, top);
    drawText(sheet, x, top + cellHeight + 4, cells[i].caption, kTextScale, kCaptionColour);
  }
  return sheet;
}

}  // namespace kes::tools
