// Sharpness of rendered text against the glyph outline itself: the ideal is the exact
// area coverage of the filled outline per pixel (a box filter), never anything the
// renderer made. Corners, acute notches and straight diagonals are found on the outline;
// each is measured the same way on the rendered alpha and on the ideal, so the tool's
// own bias shows in the ideal's figures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kes::tools::sharpness {

struct Point {
  double x = 0, y = 0;
};

// Closed polygons in font units, y up; curves are flattened far below a pixel.
struct Outline {
  std::vector<std::vector<Point>> contours;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box
  double unitsPerEm = 1;
  double lineHeight = 1;  // ascent - descent of the font's horizontal metrics
};

// The glyph of `codePoint` in face `faceIndex` of the font file's bytes.
bool loadGlyph(const std::vector<uint8_t>& fontFile, int faceIndex, char32_t codePoint,
               Outline& outline, std::string& error);

// Where the outline lands in an image (rows top first, pixel (i, j) covering
// [i, i+1) x [j, j+1)): x = originX + u * scale, y = originY - v * scale.
struct Placement {
  double scale = 1, originX = 0, originY = 0;
  Point toImage(Point p) const { return {originX + p.x * scale, originY - p.y * scale}; }
};

struct Image {
  int width = 0, height = 0;
  std::vector<float> v;  // rows top first
  Image() = default;
  Image(int w, int h) : width(w), height(h), v(size_t(w) * size_t(h), 0.0f) {}
  float& at(int x, int y) { return v[size_t(y) * size_t(width) + size_t(x)]; }
  float at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
  // Bilinear between pixel centres; 0 outside.
  double sample(double x, double y) const;
};

// Exact area coverage of the filled outline (non-zero rule; where contours overlap a
// partly covered pixel counts the summed winding, clamped to 1).
Image coverage(const Outline& outline, const Placement& placement, int width, int height);

// Least-squares fit of the translation (and the scale when `fitScale`) that brings the
// ideal coverage onto `alpha`, coarse to fine, starting from `guess`. `rms` gets the
// remaining root-mean-square difference.
Placement fitPlacement(const Outline& outline, const Image& alpha, Placement guess,
                       bool fitScale, double* rms = nullptr);

enum class Kind { Corner, Notch, Diagonal };

// A corner is a vertex between two straight edges meeting at 80-100 degrees (either side
// filled); a notch a vertex whose empty side is an acute wedge (< 50 degrees); a
// diagonal a straight edge at 15-75 degrees from the axes. Font units.
struct Feature {
  Kind kind = Kind::Corner;
  Point at;          // vertex (corner, notch) or the edge's first end (diagonal)
  Point to;          // diagonal: the edge's other end
  Point dir;         // unit; corner, notch: bisector into the wedge; diagonal: outward normal
  bool filledWedge = false;  // corner: the wedge between the edges is ink
  double angle = 0;          // degrees: wedge angle, or a diagonal's slope
};

std::vector<Feature> findFeatures(const Outline& outline);

// One feature measured on one image. Corner: distance (px) from the vertex along the
// bisector to the 50% crossing (positive: the shape stops short of the corner). Notch:
// distance the ink reaches into the empty wedge. Diagonal: peak-to-peak of the 50%
// crossing's offset from the true edge, mean 90%-to-10% width across the edge, and the
// distinct 8-bit values of the pixels near the edge.
struct Measure {
  bool valid = false;
  double value = 0;             // corner, notch
  double wobble = 0, width = 0;  // diagonal
  double offset = 0;             // diagonal: mean 50% crossing outside the edge (px)
  int levels = 0;
  double visibleLength = 0;     // diagonal: px sampled along the edge
  Point middle;                 // diagonal: the sampled part's middle, image coordinates
};

// `margin`: pixels a measurement keeps from the image border. The image holds alpha in
// [0, 1]; `levels` counts round(255 * alpha).
Measure measure(const Feature& feature, const Placement& placement, const Image& alpha,
                double margin = 8);

// Whether a feature's vertex (or a diagonal's middle) lies `margin` px inside the image.
bool inside(const Feature& feature, const Placement& placement, int width, int height,
            double margin);

// The goals a magnified render must meet.
struct Goals {
  double corner = 0.7;       // px
  double notchRatio = 2.0;   // times the ideal's own fill
  double wobble = 0.5;       // px peak to peak
  int levels = 16;           // distinct alpha values across an edge
  double edgeWidth = 1.8;    // px, 90% to 10%
};

// Figures over a set of features, rendered and ideal side by side: the mean over convex
// corners (inner corners are measured but left out), everything else the worst.
struct Summary {
  double corner = -1, cornerIdeal = -1;  // -1: none measured
  double cornerWorst = -1;
  double notch = -1, notchIdeal = -1;    // the notch with the worst ratio
  double wobble = -1, wobbleIdeal = -1;
  int levels = -1, levelsIdeal = -1;     // fewest
  double edgeWidth = -1, edgeWidthIdeal = -1;
  int corners = 0, notches = 0, diagonals = 0;
  int levelEdges = 0;  // diagonals whose ideal itself shows enough levels

  bool cornerPass(const Goals& g) const { return corners > 0 && corner <= g.corner; }
  bool notchPass(const Goals& g) const {
    return notches > 0 && notch <= g.notchRatio * std::max(notchIdeal, 0.0);
  }
  bool wobblePass(const Goals& g) const { return diagonals > 0 && wobble <= g.wobble; }
  bool levelsPass(const Goals& g) const { return levelEdges > 0 && levels >= g.levels; }
  bool edgeWidthPass(const Goals& g) const { return diagonals > 0 && edgeWidth <= g.edgeWidth; }
  bool allPass(const Goals& g) const {
    return cornerPass(g) && notchPass(g) && wobblePass(g) && levelsPass(g) && edgeWidthPass(g);
  }
};

// Adds one feature's rendered and ideal measures to the summary.
void accumulate(Summary& summary, const Feature& feature, const Measure& rendered,
                const Measure& ideal);

}  // namespace kes::tools::sharpness
