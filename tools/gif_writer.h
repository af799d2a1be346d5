// Animated GIF output through giflib: one median-cut palette per frame (text edges over
// video need more than a fixed palette), endless loop, frame delays in centiseconds
// that add up to the real duration.
#pragma once

#include <string>

#include "tools/ffgl_host.h"

struct GifFileType;

namespace kes::tools {

class GifWriter {
 public:
  GifWriter() = default;
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  bool open(const std::string& path, int width, int height, double fps, std::string& error);
  // An opaque frame of the size given to open(); alpha is ignored.
  bool add(const Picture& frame, std::string& error);
  bool close(std::string& error);

 private:
  GifFileType* gif_ = nullptr;
  int width_ = 0, height_ = 0;
  double fps_ = 30;
  long frames_ = 0;
};

}  // namespace kes::tools
