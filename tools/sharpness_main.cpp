// wordloop-sharpness: how sharp magnified text comes out of the real plug-in, measured
// against the glyph outline. Every glyph is drawn alone, held still ("Direction"
// Single), in white on transparent, at each output size and "Scale"; the view is moved
// ("Position X/Y") so that each corner, notch and diagonal lies well inside a frame.
// The scale on screen follows from the layout (output height x "Scale" per line
// height); the translation is fitted by least squares on a frame showing the whole
// glyph, because the strip snaps each glyph's baseline to a whole texel.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "text/catalogue.h"
#include "text/resolve.h"
#include "text/utf8.h"
#include "tools/ffgl_host.h"
#include "tools/headless_gl.h"
#include "tools/sharpness.h"

namespace {

using namespace kes::tools::sharpness;
using kes::tools::Picture;

// Keeps each measured vertex (or diagonal middle) 70 px from every frame edge; the same margin
// also sets how much room the whole-glyph fitting frame must leave around the ink.
constexpr double kViewMargin = 70;   // px a measured vertex keeps from the frame's edge
// With kZoom at 6, a 40 px crop becomes a 240 x 240 gallery picture.
constexpr int kCropSide = 40;        // px of the frame in a gallery crop
constexpr int kZoom = 6;
// Time limit for one view to reach a settled frame before renderSettled gives up with an error.
constexpr double kSettleSeconds = 120;

// One output size and "Scale" setting; every glyph is measured once per case, and each case gets
// its own Summary row in the final table.
struct SizeCase {
  int width = 0, height = 0;
  double scale = 1;
  // Label used in the printed table, in log lines and in gallery file names, e.g. 1920x1080 at
  // scale 2 gives "1920x1080-scale2".
  std::string name() const {
    char b[64];
    std::snprintf(b, sizeof b, "%dx%d-scale%g", width, height, scale);
    return b;
  }
};

struct Options {
  std::string plugin;
  // When left empty, main asks the font catalogue for the face it resolves for `font` and `style`,
  // then sets both this and faceIndex from that face.
  std::string fontFile;  // empty: the file the catalogue picks for the font and style
  int faceIndex = 0;
  std::string font = "DejaVu Sans", style = "Regular";
  std::string glyphs = "MWAE";
  // The defaults apply only until the first --size option, which clears them so that only sizes
  // given on the command line are run.
  std::vector<SizeCase> sizes{{1920, 1080, 1.0}, {1920, 1080, 2.0}, {3840, 2160, 1.0}};
  // Gallery crops are written only when `prefix` is not empty.
  std::string galleryDir = "docs/gallery", prefix;
  std::string framesDir;  // every view's frame, as drawn
  bool fitScale = false, verbose = false;
};

// Prints the command syntax and returns 2, which main passes straight back as the exit status.
int usage() {
  std::fprintf(stderr,
               "usage: wordloop-sharpness [--plugin wordloop.so] [--glyphs MWAE]\n"
               "         [--font FAMILY] [--style Regular|Bold|Italic|Bold Italic]\n"
               "         [--font-file FILE.ttf [--face-index N]]\n"
               "         [--size WxH@SCALE]... [--prefix NAME [--gallery DIR]]\n"
               "         [--fit-scale] [--verbose] [--frames DIR]\n");
  return 2;
}

// The trailing %c catches leftover characters: "1920x1080@2" converts 3 fields and is accepted,
// while "1920x1080@2x" converts 4 and is rejected. Each side must also lie in 64..8192 and the
// scale must be positive.
bool parseSize(const std::string& s, SizeCase& c) {
  char tail = 0;
  return std::sscanf(s.c_str(), "%dx%d@%lf%c", &c.width, &c.height, &c.scale, &tail) == 3 &&
         c.width >= 64 && c.height >= 64 && c.width <= 8192 && c.height <= 8192 && c.scale > 0;
}

// Keeps only the alpha byte of each RGBA pixel and maps it to [0, 1], e.g. 128 becomes about
// 0.502; colour is ignored because the glyph is drawn in white on transparent.
Image alphaOf(const Picture& p) {
  Image img(p.width, p.height);
  for (size_t i = 0; i < img.v.size(); ++i) img.v[i] = float(p.rgba[i * 4 + 3]) / 255.0f;
  return img;
}

// Draws frames until the plug-in's background work has shown and nothing changes.
bool renderSettled(kes::tools::FfglHost& host, Picture& out, std::string& error) {
  // `previous` starts out empty, so the first frame can never count as a repeat.
  Picture previous;
  int same = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSettleSeconds);
  // Returns true only after three inked frames in a row are identical: the first becomes
  // `previous`, and the next two raise `same` to 1 and then 2. A blank frame or any changed pixel
  // sets the count back to 0.
  while (std::chrono::steady_clock::now() < end) {
    if (!host.renderFrame(out, error)) return false;
    bool ink = false;
    // Checks only the alpha bytes, which sit at every fourth index starting from 3, and stops at
    // the first non-zero one.
    for (size_t i = 3; i < out.rgba.size() && !ink; i += 4) ink = out.rgba[i] != 0;
    same = ink && out.rgba == previous.rgba ? same + 1 : 0;
    if (same >= 2) return true;
    previous = out;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  error = "the frame never settled";
  return false;
}

// The worst crop found so far for one feature kind; `score` is the figure used to rank crops
// against each other, and `set` stays false until a valid measurement arrives.
struct Crop {
  bool set = false;
  double score = 0;
  Picture picture;
};

// A kZoom-times crop around `centre`: the rendered alpha in grey, the outline in red.
Picture zoomCrop(const Image& alpha, const Outline& outline, const Placement& placement,
                 Point centre) {
  // The crop's top-left frame pixel, chosen so that `centre` sits in the middle of the 40 px
  // window.
  const int x0 = int(std::floor(centre.x)) - kCropSide / 2;
  const int y0 = int(std::floor(centre.y)) - kCropSide / 2;
  Picture p;
  p.width = p.height = kCropSide * kZoom;
  // Every byte starts at 255, so the crop is fully opaque, and pixels outside the frame are drawn
  // as alpha 0, i.e. black.
  p.rgba.assign(size_t(p.width) * size_t(p.height) * 4, 255);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Integer division maps each crop pixel back to its frame pixel, so every frame pixel
      // becomes a kZoom x kZoom block.
      const int sx = x0 + x / kZoom, sy = y0 + y / kZoom;
      const bool in = sx >= 0 && sy >= 0 && sx < alpha.width && sy < alpha.height;
      const auto g = uint8_t(std::lround((in ? alpha.at(sx, sy) : 0.0f) * 255));
      uint8_t* px = &p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
      px[0] = px[1] = px[2] = g;
    }
  for (const auto& c : outline.contours)
    for (size_t i = 0; i < c.size(); ++i) {
      // Each contour is closed: the modulo joins its last point back to the first.
      const Point a = placement.toImage(c[i]), b = placement.toImage(c[(i + 1) % c.size()]);
      // The edge length is measured in crop pixels, and stepping by half a pixel leaves no gaps in
      // the drawn line; a zero-length edge still marks its single point.
      const double length = std::hypot(b.x - a.x, b.y - a.y) * kZoom;
      for (double t = 0; t <= length; t += 0.5) {
        const double f = length > 0 ? t / length : 0;
        const int x = int(std::floor(((a.x + (b.x - a.x) * f) - x0) * kZoom));
        const int y = int(std::floor(((a.y + (b.y - a.y) * f) - y0) * kZoom));
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
        uint8_t* px = &p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
        px[0] = 255, px[1] = 40, px[2] = 40;
      }
    }
  return p;
}

// Encodes the code point as UTF-8, giving the glyph's text for the plug-in's "Text" parameter and
// for labels.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

// A negative value is the Summary's "none measured" marker and prints as "-", with no verdict.
std::string cell(double v, bool pass, const char* fmt = "%.2f") {
  char b[48];
  if (v < 0) return "-";
  std::snprintf(b, sizeof b, fmt, v);
  return std::string(b) + " " + verdict(pass);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
#ifdef KES_SHARPNESS_PLUGIN
  o.plugin = KES_SHARPNESS_PLUGIN;
#endif
  bool sizesGiven = false;
  // Flags that take no value are matched first. Any other argument needs a following one, so an
  // option, known or not, given as the last argument ends in usage().
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasNext = i + 1 < argc;
    if (arg == "--fit-scale") {
      o.fitScale = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (!hasNext) {
      return usage();
    } else if (arg == "--plugin") {
      o.plugin = argv[++i];
    } else if (arg == "--font-file") {
      o.fontFile = argv[++i];
    } else if (arg == "--face-index") {
      o.faceIndex = std::atoi(argv[++i]);
    } else if (arg == "--font") {
      o.font = argv[++i];
    } else if (arg == "--style") {
      o.style = argv[++i];
    } else if (arg == "--glyphs") {
      o.glyphs = argv[++i];
    } else if (arg == "--prefix") {
      o.prefix = argv[++i];
    } else if (arg == "--frames") {
      o.framesDir = argv[++i];
    } else if (arg == "--gallery") {
      o.galleryDir = argv[++i];
    } else if (arg == "--size") {
      SizeCase c;
      if (!parseSize(argv[++i], c)) return usage();
      if (!sizesGiven) o.sizes.clear();
      sizesGiven = true;
      o.sizes.push_back(c);
    } else {
      return usage();
    }
  }
  // A plug-in path can come from the build-time default or from --plugin; without one, or with an
  // empty --glyphs, there is nothing to run.
  if (o.plugin.empty() || o.glyphs.empty()) return usage();

  if (o.fontFile.empty()) {
    // The face the plug-in itself resolves for this family and style.
    const char* styles[] = {"Regular", "Bold", "Italic", "Bold Italic"};
    // The style index is the option's position in `styles`; an unlisted style stays at -1, so no
    // face is found and the program stops.
    int style = -1;
    for (int s = 0; s < 4; ++s)
      if (o.style == styles[s]) style = s;
    const kes::fonts::Catalogue& catalogue = kes::fonts::families();
    const int family = kes::fonts::findFamily(catalogue, o.font);
    const kes::fonts::Face* face =
        style < 0 || family < 0 ? nullptr : kes::fonts::pickFace(catalogue[size_t(family)], style);
    if (!face) {
      std::fprintf(stderr, "wordloop-sharpness: no installed face for '%s' %s\n", o.font.c_str(),
                   o.style.c_str());
      return 1;
    }
    o.fontFile = face->path;
    o.faceIndex = face->faceIndex;
  }
  std::printf("font: %s (face %d), %s %s\n", o.fontFile.c_str(), o.faceIndex, o.font.c_str(),
              o.style.c_str());
  // Reads the whole font file into memory, which loadGlyph then reads each glyph from.
  std::ifstream file(o.fontFile, std::ios::binary);
  const std::vector<uint8_t> fontBytes((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, Outline>> glyphs;
  // Every code point in --glyphs must load; one failure ends the run before any GL or plug-in work
  // starts.
  for (const char32_t cp : kes::fonts::decodeUtf8(o.glyphs)) {
    Outline outline;
    std::string error;
    if (!loadGlyph(fontBytes, o.faceIndex, cp, outline, error)) {
      std::fprintf(stderr, "wordloop-sharpness: %s: %s\n", o.fontFile.c_str(), error.c_str());
      return 1;
    }
    glyphs.emplace_back(utf8(cp), outline);
  }

  const std::string glError = kes::tools::makeHeadlessGlCurrent();
  if (!glError.empty()) {
    std::fprintf(stderr, "wordloop-sharpness: no GL context: %s\n", glError.c_str());
    return 1;
  }
  std::printf("gl: %s\n", kes::tools::glDescription().c_str());
  kes::tools::FfglHost host;
  std::string error;
  if (!host.load(o.plugin, error)) {
    std::fprintf(stderr, "wordloop-sharpness: %s: %s\n", o.plugin.c_str(), error.c_str());
    return 1;
  }

  const Goals goals;
  std::vector<std::pair<SizeCase, Summary>> results;
  int status = 0;
  for (const SizeCase& size : o.sizes) {
    Summary summary;
    // Indexed by int(Kind), so Corner, Notch and Diagonal map to 0, 1 and 2, the same order as the
    // gallery names further down.
    Crop crops[3];  // corner, notch, diagonal: the worst of each
    for (const auto& [text, outline] : glyphs) {
      // Pixels per font unit on screen: one line height fills output height x "Scale" pixels. For
      // example, height 1080, scale 2 and a line height of 2160 units give k = 1.
      const double k = size.height * size.scale / outline.lineHeight;
      const double midU = (outline.x0 + outline.x1) / 2, midV = (outline.y0 + outline.y1) / 2;
      const std::vector<Feature> features = findFeatures(outline);
      // Marks features already measured for this size, so that a feature inside several views is
      // counted only once.
      std::vector<bool> done(features.size(), false);

      // Draws the glyph with the anchor (font units) centred in a width x height output at
      // `scale`; `guess` gets where the layout puts the outline.
      const auto view = [&](int width, int height, double scale, Point anchor, Placement& guess,
                            Image& alpha, std::string& where) {
        // Worked example: with the anchor at the ink box's centre, posX = (width/2) / width = 0.5
        // and posY = 1 - 0.5 = 0.5; an anchor 100 units right of centre at kv = 1 moves posX left
        // by 100 / width, which brings the anchor to the frame's centre.
        const double kv = height * scale / outline.lineHeight;
        char posX[32], posY[32], scaleText[32];
        std::snprintf(posX, sizeof posX, "%.6f", (width / 2.0 - (anchor.x - midU) * kv) / width);
        std::snprintf(posY, sizeof posY, "%.6f",
                      1.0 - (height / 2.0 + (anchor.y - midV) * kv) / height);
        std::snprintf(scaleText, sizeof scaleText, "%.6g", scale);
        // The ink box's centre lands on "Position" (as the plug-in reads the text).
        const double cx = std::strtof(posX, nullptr) * double(width);
        const double cy = (1.0 - double(std::strtof(posY, nullptr))) * height;
        // Chosen so that toImage maps (midU, midV) exactly to (cx, cy), since x = originX + u*kv
        // and y = originY - v*kv.
        guess = {kv, cx - midU * kv, cy + midV * kv};
        char name[192];
        std::snprintf(name, sizeof name, "%dx%d-scale%s-U%X-%s-%s", width, height, scaleText,
                      unsigned(kes::fonts::decodeUtf8(text)[0]), posX, posY);
        where = name;
        Picture frame;
        // Each view gets a fresh instance. Parameters are set in order and stop at the first
        // failure, and deinstantiate runs whether or not the render worked.
        bool ok = host.instantiate(width, height, error);
        const std::pair<const char*, std::string> sets[] = {
            {"Text", text}, {"Font", o.font}, {"Font Style", o.style}, {"Scale", scaleText},
            {"Direction", "Single"}, {"Position X", posX}, {"Position Y", posY},
            {"Text Scale", "1"}, {"Rotation", "0"}, {"Content Rotation", "0"},
            {"Content Spin", "0"}, {"Repeat", "1"}, {"Letter Space", "0"}, {"Outline", "0"}};
        for (const auto& [param, value] : sets)
          if (ok && !host.setParam(param, value, error)) ok = false;
        if (ok) ok = renderSettled(host, frame, error);
        host.deinstantiate();
        if (!ok) {
          std::fprintf(stderr, "wordloop-sharpness: %s: %s\n", name, error.c_str());
          return false;
        }
        alpha = alphaOf(frame);
        // A frame that cannot be saved only prints a warning; its measurements are still used.
        if (!o.framesDir.empty() && !kes::tools::writePng(o.framesDir + "/" + name + ".png", frame))
          std::fprintf(stderr, "wordloop-sharpness: cannot write %s/%s.png\n", o.framesDir.c_str(), name);
        return true;
      };

      // Where the glyph lands is fitted on a frame that shows all of it, so that an edge
      // drawn too thin or too thick on every side cannot pass for a shift. When it does
      // not fit the output, a larger output at a smaller "Scale" gives the same size on
      // screen from the same strip. The fitted correction then holds for every view, as
      // "Position" moves the text by exactly its value times the output size.
      const double glyphW = (outline.x1 - outline.x0) * k, glyphH = (outline.y1 - outline.y0) * k;
      // Grows the output by whole multiples until the glyph plus a 70 px margin on each side fits.
      // Dividing "Scale" by the same factor keeps kv equal to k, e.g. glyph ink 1500 px tall on
      // 1080 rows: 1640 > 1080, so times = 2 gives 2160 rows at half the scale.
      int times = 1;
      while (glyphW + 2 * kViewMargin > double(size.width) * times ||
             glyphH + 2 * kViewMargin > double(size.height) * times)
        ++times;
      Placement guess;
      Image alpha;
      std::string where;
      if (!view(size.width * times, size.height * times, size.scale / times, {midU, midV}, guess,
                alpha, where))
        return 1;
      double rms = 0;
      const Placement fitted = fitPlacement(outline, alpha, guess, o.fitScale, &rms);
      // The fitted correction is kept as a pixel shift and a scale ratio rather than a placement,
      // so it can be applied to the guess of every later view.
      const double shiftX = fitted.originX - guess.originX, shiftY = fitted.originY - guess.originY;
      const double scaleRatio = fitted.scale / guess.scale;
      std::printf("%s '%s' fitted on %s: moved (%+.2f, %+.2f) px", size.name().c_str(), text.c_str(),
                  where.c_str(), shiftX, shiftY);
      if (o.fitScale) std::printf(", scale x%.5f", scaleRatio);
      std::printf(", rms %.4f\n", rms);
      // When times is 1 the fitting frame already has the normal size and is centred on the
      // glyph's middle, which is the first anchor, so it is reused instead of drawn again.
      bool haveView = times == 1;  // the fitted frame is also the first view

      Point anchor{midU, midV};
      for (;;) {
        if (!haveView && !view(size.width, size.height, size.scale, anchor, guess, alpha, where))
          return 1;
        haveView = false;
        // Each view's layout guess is corrected by the same fitted shift and scale ratio, and both
        // the ideal coverage and every measurement use this corrected placement.
        const Placement placed{guess.scale * scaleRatio, guess.originX + shiftX, guess.originY + shiftY};
        const Image ideal = coverage(outline, placed, alpha.width, alpha.height);
        if (o.verbose) std::printf(" view %s\n", where.c_str());

        bool any = false;
        for (size_t f = 0; f < features.size(); ++f) {
          // Only features lying 70 px inside this frame are measured, and each is measured once.
          // Rendered and ideal are measured with the same placement, so the ideal shows the
          // measurement's own bias.
          if (done[f] || !inside(features[f], placed, alpha.width, alpha.height, kViewMargin)) continue;
          done[f] = any = true;
          const Measure r = measure(features[f], placed, alpha);
          const Measure i = measure(features[f], placed, ideal);
          // Called for every feature measured, even when a measure is not valid; only the crop
          // ranking and the verbose lines below skip invalid ones.
          accumulate(summary, features[f], r, i);
          if (!r.valid || !i.valid) continue;
          const Feature& ft = features[f];
          const int kind = int(ft.kind);
          // Higher scores are worse: wobble for diagonals, the rendered reach over the ideal's for
          // notches (the ideal is floored at 0.001 so a zero ideal cannot divide by zero), and the
          // distance for corners.
          const double score = ft.kind == Kind::Diagonal ? r.wobble
                               : ft.kind == Kind::Notch  ? r.value / std::max(i.value, 1e-3)
                                                         : r.value;
          if (!crops[kind].set || score > crops[kind].score) {
            const Point centre = ft.kind == Kind::Diagonal ? r.middle : placed.toImage(ft.at);
            crops[kind] = {true, score, zoomCrop(alpha, outline, placed, centre)};
          }
          if (!o.verbose) continue;
          const Point v = placed.toImage(ft.at);
          if (ft.kind == Kind::Diagonal)
            std::printf("  diagonal %.1f deg at (%.0f, %.0f), %.0f px: wobble %.2f (ideal %.2f), "
                        "width %.2f (%.2f), levels %d (%d), edge %+.2f px out (%+.2f)\n",
                        ft.angle, v.x, v.y, r.visibleLength, r.wobble, i.wobble, r.width, i.width,
                        r.levels, i.levels, r.offset, i.offset);
          else
            std::printf("  %s %.1f deg%s at (%.0f, %.0f): %.2f px (ideal %.2f)\n",
                        ft.kind == Kind::Notch ? "notch" : "corner", ft.angle,
                        ft.kind == Kind::Corner ? (ft.filledWedge ? " convex" : " concave") : "",
                        v.x, v.y, r.value, i.value);
        }
        // Each new view is centred on a feature not yet measured, so if even that view adds
        // nothing, later views would not either; any feature still not measured is left out of the
        // summary.
        if (!any) {
          // Nothing new fits this view: the rest cannot be placed inside a frame.
          break;
        }
        // The next anchor is the first feature not yet measured: its vertex, or the midpoint of a
        // diagonal's two ends.
        size_t next = 0;
        while (next < features.size() && done[next]) ++next;
        if (next == features.size()) break;
        const Feature& f = features[next];
        anchor = f.kind == Kind::Diagonal ? Point{(f.at.x + f.to.x) / 2, (f.at.y + f.to.y) / 2} : f.at;
      }
    }
    if (!o.prefix.empty()) {
      const char* names[3] = {"corner", "notch", "diagonal"};
      for (int c = 0; c < 3; ++c) {
        if (!crops[c].set) continue;
        const std::string path = o.galleryDir + "/" + o.prefix + "-" + size.name() + "-" + names[c] + ".png";
        // A gallery crop that cannot be written sets the exit status to 1, but the run carries on
        // with the other crops and sizes.
        if (!kes::tools::writePng(path, crops[c].picture)) {
          std::fprintf(stderr, "wordloop-sharpness: cannot write %s\n", path.c_str());
          status = 1;
        } else {
          std::printf("wrote %s\n", path.c_str());
        }
      }
    }
    results.emplace_back(size, summary);
  }
  host.unload();

  std::printf("\n%-22s %-14s %-22s %-14s %-14s %-14s\n", "size", "corner px", "notch px (ideal)",
              "wobble px", "alpha levels", "edge width px");
  // These goal texts are written out by hand; they show the default Goals values and do not change
  // if Goals does.
  std::printf("%-22s %-14s %-22s %-14s %-14s %-14s\n", "goal", "<= 0.70", "<= 2x ideal", "<= 0.50",
              ">= 16", "<= 1.80");
  bool all = true;
  for (const auto& [size, s] : results) {
    char notch[64] = "-";
    if (s.notches > 0)
      std::snprintf(notch, sizeof notch, "%.2f (%.2f) %s", s.notch, s.notchIdeal,
                    verdict(s.notchPass(goals)));
    char levels[32] = "-";
    // The levels column is only filled when at least one diagonal's ideal shows enough levels to
    // judge by; otherwise it prints "-".
    if (s.levelEdges > 0) std::snprintf(levels, sizeof levels, "%d %s", s.levels, verdict(s.levelsPass(goals)));
    std::printf("%-22s %-14s %-22s %-14s %-14s %-14s\n", size.name().c_str(),
                cell(s.corner, s.cornerPass(goals)).c_str(), notch,
                cell(s.wobble, s.wobblePass(goals)).c_str(), levels,
                cell(s.edgeWidth, s.edgeWidthPass(goals)).c_str());
    // The ideal row prints raw numbers, so a figure that was never measured appears as -1 here
    // rather than "-".
    std::printf("%-22s %-14.2f %-22.2f %-14.2f %-14d %-14.2f\n", "  ideal", s.cornerIdeal,
                s.notchIdeal, s.wobbleIdeal, s.levelsIdeal, s.edgeWidthIdeal);
    std::printf("%-22s %d corners (worst %.2f px), %d notches, %d diagonals (%d for levels)\n",
                "  measured", s.corners, s.cornerWorst, s.notches, s.diagonals, s.levelEdges);
    all = all && s.allPass(goals);
  }
  // The verdict only prints the result; the value returned below is 1 only after a failed gallery
  // write and 0 otherwise, whether or not the goals were met.
  std::printf("\nsharpness: %s\n", all ? "all goals met" : "goals missed");
  return status;
}
