// Cutting the items on the CPU.
//
// The full-screen layout, per pixel of an area: a pixel lies in one row cell and, for each
// row, one period cell; it visits the rows R either side of its row cell and, in each, the
// periods K either side of its period cell, evaluating text then picture, earlier visits
// on top. (Bounce and Single: every copy, text then picture.) So item (row, period) seen at
// offset (dr, dk) covers exactly its box clipped to the cell (row - dr, period - dk).
//   1. Per area: its size, the quarter turn, its line height and its bounds in the layout.
//   2. Per (dr, dk, kind), last visit first: the item box, turned by the item angle, clipped
//      to the window in the item's own slot coordinates. Every item shares that polygon.
//      The text box is first cut into the spans along the line where the strip's runs say
//      a glyph can show, each clipped and placed as one piece.
//   3. Per row and period whose window meets the area: move it there, to area coordinates,
//      clip it to each area triangle (not needed for the whole output) and emit a fan.
// Arithmetic is double from the float uniforms the full-screen program reads.
#include "scroller/item_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scroller/area_mesh.h"
#include "text/strip.h"

namespace kes {
namespace {

constexpr size_t kAreaStride = AreaMesh::kFloatsPerVertex;
// Visits times text pieces past which the text is cut as one box: a long line of many
// words seen in many cells would cost more to cut than its gaps cost to shade.
constexpr double kMostPieceVisits = double(1 << 20);

// A polygon vertex: slot coordinates, later the area's uv.
struct Corner {
  double x, y;
};

// Convex: four box corners clipped by four window sides, then by three triangle sides.
struct Polygon {
  std::array<Corner, 16> c;
  int n = 0;
};

// Keeps the part where side(corner) >= 0.
template <typename Side>
void clip(Polygon& p, Side side) {
  if (p.n == 0) return;
  Polygon out;
  for (int i = 0; i < p.n; ++i) {
    const Corner& a = p.c[size_t(i)];
    const Corner& b = p.c[size_t((i + 1) % p.n)];
    const double da = side(a), db = side(b);
    if (da >= 0) out.c[size_t(out.n++)] = a;
    if ((da >= 0) != (db >= 0)) {
      // From the same end whichever way the edge runs: the piece on the other side of a
      // window line meets it at the very same point, so no pixel falls between the two.
      const bool flip = a.x > b.x || (a.x == b.x && a.y > b.y);
      const Corner& p0 = flip ? b : a;
      const Corner& p1 = flip ? a : b;
      const double d0 = flip ? db : da, d1 = flip ? da : db;
      const double t = d0 / (d0 - d1);
      out.c[size_t(out.n++)] = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t};
    }
    if (out.n > int(out.c.size()) - 2) break;  // convex input never gets here
  }
  p = out;
}

struct Turn {
  double c, s;
  explicit Turn(double angle) : c(std::cos(angle)), s(std::sin(angle)) {}
  void apply(double x, double y, double& ox, double& oy) const {
    ox = c * x - s * y;
    oy = s * x + c * y;
  }
};

// The item box (half sizes, in the item's frame) turned into slot coordinates.
Polygon boxPolygon(double hx, double hy, const Turn& item) {
  Polygon p;
  const double xs[4] = {-hx, hx, hx, -hx}, ys[4] = {-hy, -hy, hy, hy};
  for (int i = 0; i < 4; ++i) {
    Corner& k = p.c[size_t(i)];
    item.apply(xs[i], ys[i], k.x, k.y);
  }
  p.n = 4;
  return p;
}

// The box [x0, x1] x [y0, y1] in the item's frame, turned into slot coordinates.
Polygon rectPolygon(double x0, double x1, double y0, double y1, const Turn& item) {
  Polygon p;
  const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    Corner& k = p.c[size_t(i)];
    item.apply(xs[i], ys[i], k.x, k.y);
  }
  p.n = 4;
  return p;
}

// One area as the layout sees it.
struct Area {
  double w = 1, h = 1;  // after the quarter turn
  bool turned = false;
  double H0 = 1;
  const float* first = nullptr;  // its triangles in the area mesh
  size_t vertexCount = 0;
  double uvMin[2] = {0, 0}, uvMax[2] = {1, 1};
};

using detail::AreaTriangle;

class Cutter {
 public:
  Cutter(const Uniforms& u, float pad, bool fullOutput, int outputWidth, int outputHeight,
         std::vector<float>& out, const fonts::Strip* strip, std::vector<double>& spans,
         std::vector<AreaTriangle>& triangles)
      : u_(u), fullOutput_(fullOutput), outW_(outputWidth), outH_(outputHeight), out_(out),
        strip_(strip), spans_(spans), triangles_(triangles),
        item_(u.rot[1]), pattern_(u.rot[0]), whole_(-double(u.rot[1]) - double(u.rot[0])),
        itemBack_(-double(u.rot[1])) {
    const double inkW = std::max(double(u.ink[2]) - u.ink[0], 1.0);
    const double inkH = std::max(double(u.ink[3]) - u.ink[1], 1.0);
    const double hx = std::max(double(u.itemT[0]) * 0.5, 1e-4);
    const double hy = std::max(double(u.itemT[1]) * 0.5, 1e-4);
    textBox_[0] = hx * (1.0 + 2.0 * double(pad) / inkW);
    textBox_[1] = hy * (1.0 + 2.0 * double(pad) / inkH);
    inkHalf_[0] = hx, inkHalf_[1] = hy, inkW_ = inkW, inkH_ = inkH, pad_ = pad;
    // Without an outline, letters show only where the field is within the edge's soft
    // width of the ink, so the field's margin beyond that shows nothing.
    tightText_ = !(u.look[0] > 0.0f) && int(u.mode[0] + 0.5f) <= 1;
    if (int(u.mode[0] + 0.5f) >= 2) {
      const double plate = std::max(double(u.itemI[1]), 0.1);
      textBox_[0] = std::max(textBox_[0], (u.itemT[0] * 0.5 + 0.15 * u.look[2]) * plate);
      textBox_[1] = std::max(textBox_[1], (u.itemT[1] * 0.5 + 0.12 * u.look[2]) * plate);
    }
    pictureBox_[0] = u.itemI[0] * 0.5;
    pictureBox_[1] = u.itemI[1] * 0.5;
    showText_ = u.itemT[3] > 0.5f;
    showPicture_ = u.itemI[3] > 0.5f && u.imgInfo[0] > 0.5f;
  }

  bool area(const Area& a) {
    textSpans(a);
    if (!fullOutput_) prepare(a);
    return int(u_.mode[1] + 0.5f) >= 4 ? copies(a) : rows(a);
  }

 private:
  // Kinds in the layout's visiting order within one slot.
  static constexpr int kText = 0, kPicture = 1;

  bool shows(int kind) const { return kind == kText ? showText_ : showPicture_; }
  // The box and half a pixel: where its edge is a hard one (picture, plate), a pixel
  // centre on it must reach the fragment stage, which decides as the layout does.
  Polygon box(int kind, const Area& a) const {
    const double m = 0.5 / a.H0;
    if (kind == kPicture) return boxPolygon(pictureBox_[0] + m, pictureBox_[1] + m, item_);
    double hx, hy;
    textHalf(a, hx, hy);
    return boxPolygon(hx, hy, item_);
  }
  // Strip pixels per output pixel, as the fragment stage finds it.
  double stripPerPixel(const Area& a) const {
    return double(u_.look[1]) / std::max(double(u_.look[2]) * a.H0, 1e-3);
  }
  // How far beyond the ink the text can show, in strip pixels: the whole field, or without
  // an outline the edge's soft width (0.7 of a strip pixel per output pixel) and the blur of
  // a mip level of that size, about two of its texels.
  double textReach(const Area& a) const {
    return tightText_ ? std::min(double(pad_), 3.0 * stripPerPixel(a) + 1.0) : double(pad_);
  }
  // The text box's half sizes with half a pixel.
  void textHalf(const Area& a, double& hx, double& hy) const {
    const double m = 0.5 / a.H0;
    if (!tightText_) {
      hx = textBox_[0] + m, hy = textBox_[1] + m;
      return;
    }
    const double reach = textReach(a);
    hx = inkHalf_[0] * (1.0 + 2.0 * reach / inkW_) + m;
    hy = inkHalf_[1] * (1.0 + 2.0 * reach / inkH_) + m;
  }
  void textSpans(const Area& a);
  void wholeText(const Area& a) {
    double hx, hy;
    textHalf(a, hx, hy);
    spans_.clear();
    spans_.push_back(spansAlongY_ ? -hy : -hx);
    spans_.push_back(spansAlongY_ ? hy : hx);
  }
  size_t pieceCount(int kind) const { return kind == kText ? spans_.size() / 2 : 1; }
  // Text: the box cut to span i; picture: its box.
  Polygon piece(int kind, size_t i, const Area& a) const {
    if (kind == kPicture) return box(kind, a);
    double hx, hy;
    textHalf(a, hx, hy);
    const double lo = spans_[2 * i], hi = spans_[2 * i + 1];
    return spansAlongY_ ? rectPolygon(-hx, hx, lo, hi, item_) : rectPolygon(lo, hi, -hy, hy, item_);
  }
  bool rows(const Area& a);
  bool copies(const Area& a);
  // A slot polygon placed at pixel base + pattern turn of (slot + origin) line heights.
  bool emit(const Area& a, Polygon p, int kind, double baseX, double baseY, double originX,
            double originY);
  bool emitFan(const Area& a, const Polygon& p, int kind, const AreaTriangle* triangle,
               const double* itemFromUv);
  // Output pixels from uv (G, g0) and back (Gi), given clip space from uv; false when flat.
  bool pixelMap(const double* m, double* G, double* g0, double* Gi) const {
    G[0] = m[0] * outW_ * 0.5, G[1] = m[1] * outW_ * 0.5;
    G[2] = m[3] * outH_ * 0.5, G[3] = m[4] * outH_ * 0.5;
    g0[0] = (m[2] + 1.0) * outW_ * 0.5, g0[1] = (m[5] + 1.0) * outH_ * 0.5;
    const double gDet = G[0] * G[3] - G[1] * G[2];
    if (!(std::fabs(gDet) > 1e-12)) return false;
    Gi[0] = G[3] / gDet, Gi[1] = -G[1] / gDet, Gi[2] = -G[2] / gDet, Gi[3] = G[0] / gDet;
    return true;
  }
  // The area's triangles as AreaTriangle records; degenerate ones are left out.
  void prepare(const Area& a);
  void mergeQuad(const Area& a);
  const AreaTriangle* triangle(size_t i) const { return &triangles_[i]; }
  size_t triangleCount() const { return triangles_.size(); }

  const Uniforms& u_;
  const bool fullOutput_;
  const double outW_, outH_;
  std::vector<float>& out_;
  const fonts::Strip* strip_;
  std::vector<double>& spans_;  // text pieces: [lo, hi] pairs along x (or y), ascending
  bool spansAlongY_ = false;
  std::vector<AreaTriangle>& triangles_;
  const Turn item_, pattern_;
  const Turn whole_;  // item and pattern turned back at once
  const Turn itemBack_;
  double textBox_[2], pictureBox_[2];
  double inkHalf_[2], inkW_, inkH_, pad_;
  bool showText_, showPicture_, tightText_;
};

// The strip's runs as spans of the item's box: the text shows only within the reach of a
// run's ink (the field's pad, or less without an outline), widened with an outline by what
// a filtered sample of a coarse mip level reaches. Spans whose pieces would meet are
// merged: pieces never overlap, and a gap left is one the layout shades for nothing. The
// plate of a picture behind or cut out of the letters fills the whole box: one span.
void Cutter::textSpans(const Area& a) {
  spansAlongY_ = strip_ && strip_->runsDown;
  wholeText(a);
  const int blend = int(u_.mode[0] + 0.5f);
  if (!strip_ || strip_->runs.empty() || (blend >= 2 && u_.imgInfo[0] > 0.5f)) return;
  const double whole[2] = {spans_[0], spans_[1]};
  const double m = 0.5 / a.H0;
  // Strip pixels beyond a run's ink.
  double extra = textReach(a);
  if (!tightText_) {
    const double lod = std::clamp(std::log2(std::max(stripPerPixel(a), 1.0)), 0.0, 5.0);
    extra += 1.5 * std::exp2(std::ceil(lod)) + 1.0;
  }
  // Item position of strip position t along the axis: as textAt maps it.
  double t0, t1, hs;
  if (spansAlongY_) {
    t0 = u_.ink[3], t1 = u_.ink[1], hs = std::max(double(u_.itemT[1]) * 0.5, 1e-4);
  } else {
    t0 = u_.ink[0], t1 = u_.ink[2], hs = std::max(double(u_.itemT[0]) * 0.5, 1e-4);
  }
  if (!(std::fabs(t1 - t0) >= 1.0)) return;
  const auto at = [&](double t) { return hs * (2.0 * (t - t0) / (t1 - t0) - 1.0); };
  const double join = 2.0 / a.H0;  // pieces closer than two pixels are one
  spans_.clear();
  const size_t n = strip_->runs.size();
  for (size_t k = 0; k < n; ++k) {
    // Ascending item positions: rows run the other way.
    const fonts::Strip::Run& r = strip_->runs[spansAlongY_ ? n - 1 - k : k];
    const double e0 = at(double(r.begin) - extra), e1 = at(double(r.end) + extra);
    const double lo = std::max(std::min(e0, e1) - m, whole[0]);
    const double hi = std::min(std::max(e0, e1) + m, whole[1]);
    if (!(lo < hi)) continue;
    if (!spans_.empty() && lo <= spans_.back() + join)
      spans_.back() = std::max(spans_.back(), hi);
    else
      spans_.push_back(lo), spans_.push_back(hi);
  }
}

bool Cutter::rows(const Area& a) {
  const double rows = u_.mode[2], pitch = u_.line[2], L = u_.line[0], scroll = u_.line[1];
  const int mode = int(u_.mode[1] + 0.5f);
  const bool vertical = mode == 2 || mode == 3;
  const int R = int(u_.reach[1] + 0.5f), K = int(u_.reach[0] + 0.5f);
  const double baseX = a.w * double(u_.rot[2]), baseY = a.h * double(u_.rot[3]);
  // The area's bounds in layout coordinates (along, across), from its uv bounds.
  double alongMin = HUGE_VAL, alongMax = -HUGE_VAL, acrossMin = HUGE_VAL, acrossMax = -HUGE_VAL;
  const Turn back(-double(u_.rot[0]));
  for (int i = 0; i < 4; ++i) {
    const double ux = (i & 1) ? a.uvMax[0] : a.uvMin[0], uy = (i & 2) ? a.uvMax[1] : a.uvMin[1];
    // Area uv to the turned area's pixels.
    const double px = (a.turned ? 1.0 - uy : ux) * a.w, py = (a.turned ? ux : uy) * a.h;
    double qx, qy;
    back.apply((px - baseX) / a.H0, (py - baseY) / a.H0, qx, qy);
    const double along = vertical ? -qy : qx, across = vertical ? qx : qy;
    alongMin = std::min(alongMin, along), alongMax = std::max(alongMax, along);
    acrossMin = std::min(acrossMin, across), acrossMax = std::max(acrossMax, across);
  }
  const double half = (rows - 1.0) * 0.5;
  const double cellMin = std::floor(acrossMin / pitch + half + 0.5);
  const double cellMax = std::floor(acrossMax / pitch + half + 0.5);
  // Rows that can be seen from the area's cells; none when all lie beyond the rows.
  const double firstRow = std::max(cellMin - R, 0.0), lastRow = std::min(cellMax + R, rows - 1.0);
  if (!(firstRow <= lastRow)) return true;
  const double periods = std::floor((alongMax - alongMin) / L) + 2.0;
  // A bound on the work before doing it: every cell times every visit.
  const double visits = (lastRow - firstRow + 1.0) * periods * (2.0 * R + 1) * (2.0 * K + 1);
  if (!(visits * 2.0 <= double(ItemGeometry::kMostVertices))) return false;
  if (visits * double(spans_.size() / 2) > kMostPieceVisits) wholeText(a);

  for (int dr = R; dr >= -R; --dr)
    for (int dk = K; dk >= -K; --dk)
      for (int kind = kPicture; kind >= kText; --kind) {
        if (!shows(kind)) continue;
        const double centre = kind == kText ? u_.itemT[2] : u_.itemI[2];
        // The window of cell (row - dr, period - dk) in the item's slot coordinates: the
        // slot's x runs along the line from the item centre, its y across from the row.
        const double o0 = -dk * L - centre, o1 = o0 + L;
        const double c0 = (-dr - 0.5) * pitch, c1 = c0 + pitch;
        for (size_t i = 0; i < pieceCount(kind); ++i) {
          Polygon p = piece(kind, i, a);
          if (vertical) {
            // Slot (across - rc, -o).
            clip(p, [&](const Corner& k) { return k.x - c0; });
            clip(p, [&](const Corner& k) { return c1 - k.x; });
            clip(p, [&](const Corner& k) { return -k.y - o0; });
            clip(p, [&](const Corner& k) { return o1 + k.y; });
          } else {
            clip(p, [&](const Corner& k) { return k.x - o0; });
            clip(p, [&](const Corner& k) { return o1 - k.x; });
            clip(p, [&](const Corner& k) { return k.y - c0; });
            clip(p, [&](const Corner& k) { return c1 - k.y; });
          }
          if (p.n < 3) continue;
          for (double row = std::max(cellMin + dr, 0.0); row <= std::min(cellMax + dr, rows - 1.0);
               row += 1.0) {
            const double rc = (row - half) * pitch;
            double dir = (mode == 1 || mode == 3) ? 1.0 : -1.0;
            if (u_.mode[3] > 0.5f && std::fmod(row, 2.0) > 0.5) dir = -dir;
            const double shift = dir * scroll;
            const double k0 = std::floor((alongMin - shift) / L), k1 = std::floor((alongMax - shift) / L);
            for (double cell = k0; cell <= k1; cell += 1.0) {
              // Item centre along the line: its period's start plus its centre, scrolled.
              const double s = (cell + dk) * L + centre + shift;
              const bool ok = vertical ? emit(a, p, kind, baseX, baseY, rc, -s)
                                       : emit(a, p, kind, baseX, baseY, s, rc);
              if (!ok) return false;
            }
          }
        }
      }
  return true;
}

bool Cutter::copies(const Area& a) {
  const int mode = int(u_.mode[1] + 0.5f);
  const int N = int(u_.bounce[2] + 0.5f);
  const int copies = std::min(N, 16);
  // As the layout computes it, in single precision.
  const float uw = u_.look[3];
  const float H0 = float(a.H0);
  const float hx = 0.5f * uw * H0;
  const float hy = 0.5f * std::max(u_.itemT[1] * u_.itemT[3], u_.itemI[1] * u_.itemI[3]) * H0;
  const float rad = std::sqrt(hx * hx + hy * hy);
  const float rngX = std::max(float(a.w) - 2.0f * rad, 0.0f);
  const float rngY = std::max(float(a.h) - 2.0f * rad, 0.0f);
  for (int c = copies - 1; c >= 0; --c) {
    double cx, cy;
    if (mode == 4) {
      float phx = u_.bounce[0] + float(c) / float(N), phy = u_.bounce[1] + float(c) * 0.381966f;
      phx -= std::floor(phx);
      phy -= std::floor(phy);
      cx = double(rad + (1.0f - std::fabs(2.0f * phx - 1.0f)) * rngX);
      cy = double(rad + (1.0f - std::fabs(2.0f * phy - 1.0f)) * rngY);
    } else {
      double ox, oy;
      pattern_.apply((double(c) - 0.5 * double(N - 1)) * u_.line[0] * a.H0, 0.0, ox, oy);
      cx = a.w * double(u_.rot[2]) + ox;
      cy = a.h * double(u_.rot[3]) + oy;
    }
    for (int kind = kPicture; kind >= kText; --kind) {
      if (!shows(kind)) continue;
      const double centre = (kind == kText ? u_.itemT[2] : u_.itemI[2]) - 0.5 * double(uw);
      for (size_t i = 0; i < pieceCount(kind); ++i)
        if (!emit(a, piece(kind, i, a), kind, cx, cy, centre, 0.0)) return false;
    }
  }
  return true;
}

bool Cutter::emit(const Area& a, Polygon p, int kind, double baseX, double baseY,
                  double originX, double originY) {
  double uvMin[2] = {HUGE_VAL, HUGE_VAL}, uvMax[2] = {-HUGE_VAL, -HUGE_VAL};
  for (int i = 0; i < p.n; ++i) {
    Corner& k = p.c[size_t(i)];
    double px, py;
    pattern_.apply(k.x + originX, k.y + originY, px, py);
    px = baseX + px * a.H0;
    py = baseY + py * a.H0;
    const double ux = px / a.w, uy = py / a.h;
    // The area's own uv; a turned area reads (1 - v.y, v.x).
    k.x = a.turned ? uy : ux;
    k.y = a.turned ? 1.0 - ux : uy;
    uvMin[0] = std::min(uvMin[0], k.x), uvMax[0] = std::max(uvMax[0], k.x);
    uvMin[1] = std::min(uvMin[1], k.y), uvMax[1] = std::max(uvMax[1], k.y);
  }
  if (uvMax[0] < a.uvMin[0] || uvMin[0] > a.uvMax[0] || uvMax[1] < a.uvMin[1] ||
      uvMin[1] > a.uvMax[1])
    return true;
  // The item position as an affine function of the area's uv: l = R (P - base) / H0 -
  // turn(origin), R turning back by both angles, P the (turned) area's pixel.
  double J[4] = {a.w, 0, 0, a.h}, P0[2] = {0, 0};  // P = J uv + P0, J row-major
  if (a.turned) {
    J[0] = 0, J[1] = -a.w, J[2] = a.h, J[3] = 0;
    P0[0] = a.w;
  }
  double itemFromUv[6];
  for (int r = 0; r < 2; ++r) {
    const double R0 = r == 0 ? whole_.c : whole_.s, R1 = r == 0 ? -whole_.s : whole_.c;
    itemFromUv[3 * r + 0] = (R0 * J[0] + R1 * J[2]) / a.H0;
    itemFromUv[3 * r + 1] = (R0 * J[1] + R1 * J[3]) / a.H0;
    itemFromUv[3 * r + 2] = (R0 * (P0[0] - baseX) + R1 * (P0[1] - baseY)) / a.H0;
  }
  double ox, oy;
  itemBack_.apply(originX, originY, ox, oy);
  itemFromUv[2] -= ox;
  itemFromUv[5] -= oy;
  if (fullOutput_) return emitFan(a, p, kind, nullptr, itemFromUv);
  for (size_t t = 0, n = triangleCount(); t < n; ++t) {
    const AreaTriangle* tri = triangle(t);
    // Most triangles of a fine mask lie beyond the piece.
    if (tri->uvMax[0] < uvMin[0] || tri->uvMin[0] > uvMax[0] || tri->uvMax[1] < uvMin[1] ||
        tri->uvMin[1] > uvMax[1])
      continue;
    if (!emitFan(a, p, kind, tri, itemFromUv)) return false;
  }
  return true;
}

void Cutter::prepare(const Area& a) {
  triangles_.clear();
  for (size_t t = 0; t + 3 <= a.vertexCount; t += 3) {
    const float* v0 = a.first + t * kAreaStride;
    const float* v1 = v0 + kAreaStride;
    const float* v2 = v0 + 2 * kAreaStride;
    const double ax = v0[2], ay = v0[3], bx = v1[2], by = v1[3], cx = v2[2], cy = v2[3];
    const double det = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    if (!(std::fabs(det) > 1e-12)) continue;
    AreaTriangle r;
    r.uvMin[0] = std::min({ax, bx, cx}), r.uvMax[0] = std::max({ax, bx, cx});
    r.uvMin[1] = std::min({ay, by, cy}), r.uvMax[1] = std::max({ay, by, cy});
    r.sign = det > 0 ? 1.0 : -1.0;
    r.sides = 3;
    const double xs[3] = {ax, bx, cx}, ys[3] = {ay, by, cy};
    for (int e = 0; e < 3; ++e) {
      r.side[e][0] = xs[e], r.side[e][1] = ys[e];
      r.side[e][2] = xs[(e + 1) % 3] - xs[e], r.side[e][3] = ys[(e + 1) % 3] - ys[e];
    }
    // clip = P0 + (uv - uv0) * J^-1 * (P1 - P0, P2 - P0), through the barycentric s, t of uv.
    const double ix = v0[0], iy = v0[1];
    const double ex1 = v1[0] - ix, ey1 = v1[1] - iy, ex2 = v2[0] - ix, ey2 = v2[1] - iy;
    const double sx = (cy - ay) / det, sy = -(cx - ax) / det;
    const double tx = -(by - ay) / det, ty = (bx - ax) / det;
    double* m = r.m;
    m[0] = ex1 * sx + ex2 * tx;
    m[1] = ex1 * sy + ex2 * ty;
    m[2] = ix - m[0] * ax - m[1] * ay;
    m[3] = ey1 * sx + ey2 * tx;
    m[4] = ey1 * sy + ey2 * ty;
    m[5] = iy - m[3] * ax - m[4] * ay;
    if (!pixelMap(m, r.G, r.g0, r.Gi)) continue;
    triangles_.push_back(r);
  }
  mergeQuad(a);
}

// A slice quad whose two triangles share one map (a rectangle or any parallelogram, the
// usual host slice) is clipped as one convex quad: a piece across its diagonal stays one
// piece instead of two.
void Cutter::mergeQuad(const Area& a) {
  if (a.vertexCount != 6 || triangles_.size() != 2) return;
  const float* v = a.first;
  const auto same = [&](int i, int j) {
    return v[i * kAreaStride + 0] == v[j * kAreaStride + 0] &&
           v[i * kAreaStride + 1] == v[j * kAreaStride + 1] &&
           v[i * kAreaStride + 2] == v[j * kAreaStride + 2] &&
           v[i * kAreaStride + 3] == v[j * kAreaStride + 3];
  };
  // The reader's quads: (0, 1, 2) and (0, 2, 3).
  if (!same(0, 3) || !same(2, 4)) return;
  AreaTriangle& t0 = triangles_[0];
  const AreaTriangle& t1 = triangles_[1];
  if (t0.sign != t1.sign) return;
  for (int i = 0; i < 6; ++i)
    if (std::fabs(t0.m[i] - t1.m[i]) > 1e-9 * (1.0 + std::fabs(t0.m[i]))) return;
  const int corners[4] = {0, 1, 2, 5};
  double xs[4], ys[4];
  for (int k = 0; k < 4; ++k) xs[k] = v[corners[k] * kAreaStride + 2], ys[k] = v[corners[k] * kAreaStride + 3];
  // Convex, turning the triangles' way at every corner.
  for (int k = 0; k < 4; ++k) {
    const int j = (k + 1) % 4, l = (k + 2) % 4;
    const double turn = (xs[j] - xs[k]) * (ys[l] - ys[j]) - (ys[j] - ys[k]) * (xs[l] - xs[j]);
    if (!(turn * t0.sign > 0)) return;
  }
  t0.sides = 4;
  for (int e = 0; e < 4; ++e) {
    t0.side[e][0] = xs[e], t0.side[e][1] = ys[e];
    t0.side[e][2] = xs[(e + 1) % 4] - xs[e], t0.side[e][3] = ys[(e + 1) % 4] - ys[e];
  }
  t0.uvMin[0] = std::min(t0.uvMin[0], t1.uvMin[0]), t0.uvMax[0] = std::max(t0.uvMax[0], t1.uvMax[0]);
  t0.uvMin[1] = std::min(t0.uvMin[1], t1.uvMin[1]), t0.uvMax[1] = std::max(t0.uvMax[1], t1.uvMax[1]);
  triangles_.pop_back();
}

bool Cutter::emitFan(const Area& a, const Polygon& whole, int kind, const AreaTriangle* tri,
                     const double* itemFromUv) {
  Polygon p = whole;
  // The whole output: clip = 2 uv - 1.
  static const double kWhole[6] = {2, 0, -1, 0, 2, -1};
  const double* m = kWhole;
  double wholeG[4], wholeG0[2], wholeGi[4];
  const double *G = wholeG, *g0 = wholeG0, *Gi = wholeGi;
  if (tri) {
    // Area triangle: clip in uv, then map uv to clip space through its affine map.
    for (int e = 0; e < tri->sides && p.n >= 3; ++e) {
      const double* sd = tri->side[e];
      const double sign = tri->sign;
      clip(p, [&](const Corner& k) {
        return sign * (sd[2] * (k.y - sd[1]) - sd[3] * (k.x - sd[0]));
      });
    }
    if (p.n < 3) return true;
    m = tri->m, G = tri->G, g0 = tri->g0, Gi = tri->Gi;
  } else if (!pixelMap(m, wholeG, wholeG0, wholeGi)) {
    return true;
  }
  if (out_.size() / ItemGeometry::kFloatsPerVertex + size_t(p.n - 2) * 3 >
      ItemGeometry::kMostVertices)
    return false;
  // The fragment stage finds its item position from its own pixel centre through an affine
  // map anchored at a pixel centre of the piece: interpolating it from the corners instead
  // would carry the rasteriser's snapping of corner positions into the strip look-up.
  const double* L = itemFromUv;
  const double M[4] = {L[0] * Gi[0] + L[1] * Gi[2], L[0] * Gi[1] + L[1] * Gi[3],
                       L[3] * Gi[0] + L[4] * Gi[2], L[3] * Gi[1] + L[4] * Gi[3]};
  const Corner& c0 = p.c[0];
  const double ax = std::floor(G[0] * c0.x + G[1] * c0.y + g0[0]) + 0.5;
  const double ay = std::floor(G[2] * c0.x + G[3] * c0.y + g0[1]) + 0.5;
  const double au = Gi[0] * (ax - g0[0]) + Gi[1] * (ay - g0[1]);
  const double av = Gi[2] * (ax - g0[0]) + Gi[3] * (ay - g0[1]);
  const double l0x = L[0] * au + L[1] * av + L[2], l0y = L[3] * au + L[4] * av + L[5];
  const auto put = [&](const Corner& k) {
    const float v[ItemGeometry::kFloatsPerVertex] = {
        float(m[0] * k.x + m[1] * k.y + m[2]), float(m[3] * k.x + m[4] * k.y + m[5]),
        float(ax), float(ay), float(l0x), float(l0y),
        float(M[0]), float(M[2]), float(M[1]), float(M[3]),
        float(a.h), float(kind)};
    out_.insert(out_.end(), v, v + ItemGeometry::kFloatsPerVertex);
  };
  for (int i = 1; i + 1 < p.n; ++i) {
    put(p.c[0]);
    put(p.c[size_t(i)]);
    put(p.c[size_t(i + 1)]);
  }
  return true;
}

}  // namespace

bool ItemGeometry::build(const Uniforms& u, float pad, const std::vector<float>& areaVertices,
                         bool fullOutput, int outputWidth, int outputHeight) {
  vertices_.clear();
  if (outputWidth < 1 || outputHeight < 1) return false;
  Cutter cutter(u, pad, fullOutput, outputWidth, outputHeight, vertices_, strip_, spans_,
                triangles_);
  const size_t stride = kAreaStride;
  // Slice masks are cut per triangle; a fine mask would cost more than the layout does.
  if (!fullOutput && areaVertices.size() / stride > kMostAreaVertices) return false;
  const size_t count = areaVertices.size() / stride;
  size_t i = 0;
  while (i < count) {
    // One area: consecutive triangles with the same area number.
    const float* first = areaVertices.data() + i * stride;
    size_t n = 0;
    while (i + n < count && areaVertices[(i + n) * stride + 6] == first[6]) ++n;
    Area a;
    a.first = first;
    a.vertexCount = n;
    // As the layout reads it, in single precision.
    float w = std::max(first[4], 1.0f), h = std::max(first[5], 1.0f);
    a.turned = u.bounce[3] > 0.5f && h > w * 1.25f;
    if (a.turned) std::swap(w, h);
    a.w = w;
    a.h = h;
    a.H0 = double(u.line[3] * h);
    if (!fullOutput) {
      a.uvMin[0] = a.uvMin[1] = HUGE_VAL;
      a.uvMax[0] = a.uvMax[1] = -HUGE_VAL;
      for (size_t k = 0; k < n; ++k) {
        const float* v = first + k * stride;
        a.uvMin[0] = std::min(a.uvMin[0], double(v[2])), a.uvMax[0] = std::max(a.uvMax[0], double(v[2]));
        a.uvMin[1] = std::min(a.uvMin[1], double(v[3])), a.uvMax[1] = std::max(a.uvMax[1], double(v[3]));
      }
    }
    i += n;
    if (!cutter.area(a)) {
      vertices_.clear();
      return false;
    }
  }
  return true;
}

}  // namespace kes
