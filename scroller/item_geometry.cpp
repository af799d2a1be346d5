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
//      a glyph can show, and at the folds of a folded strip (each piece then reads one
//      band), each clipped and placed as one piece.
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
constexpr double kMostPieceVisits = double(ItemGeometry::kMostCutSteps / 4);
// Periods from the line's origin past which its cells are counted from a nearer origin.
constexpr double kFarAlong = double(1 << 20);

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
         std::vector<float>& out, const fonts::Strip* strip, detail::TextPieces& pieces,
         std::vector<detail::PreparedArea>& prepared, bool fresh)
      : u_(u), fullOutput_(fullOutput), outW_(outputWidth), outH_(outputHeight), out_(out),
        strip_(strip), spans_(pieces.spans), bands_(pieces.bands), scratch_(pieces.scratch),
        prepared_(prepared), fresh_(fresh),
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

  size_t steps() const { return steps_; }
  bool area(const Area& a, size_t index) {
    textSpans(a);
    if (!fullOutput_) {
      if (prepared_.size() <= index) prepared_.resize(index + 1);
      area_ = &prepared_[index];
      if (fresh_) prepare(a);
    }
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
  void textSpans(const Area& a) {
    runSpans(a);
    foldSpans();
  }
  void runSpans(const Area& a);
  void foldSpans();
  void wholeText(const Area& a) {
    double hx, hy;
    textHalf(a, hx, hy);
    spans_.clear();
    spans_.push_back(spansAlongY_ ? -hy : -hx);
    spans_.push_back(spansAlongY_ ? hy : hx);
  }
  size_t pieceCount(int kind) const { return kind == kText ? spans_.size() / 2 : 1; }
  // The kind a piece's vertices carry: 1 picture, 0 text, -r text from band r.
  int pieceLook(int kind, size_t i) const { return kind == kText ? -bands_[i] : 1; }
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
  void bucket(const Area& a);
  // The grid cells a uv box meets, clamped to the grid (an empty range beyond it).
  void cellRange(const double* lo, const double* hi, int& x0, int& y0, int& x1, int& y1) const {
    const detail::TriangleGrid& g = area_->grid;
    const auto cell = [](double v, int n) {
      return !(v > 0) ? 0 : v >= double(n) ? n - 1 : int(v);  // NaN lands on the first
    };
    x0 = cell((lo[0] - g.x0) * g.sx, g.nx), x1 = cell((hi[0] - g.x0) * g.sx, g.nx);
    y0 = cell((lo[1] - g.y0) * g.sy, g.ny), y1 = cell((hi[1] - g.y0) * g.sy, g.ny);
  }
  // The triangles whose bounds meet [uvMin, uvMax], ascending, into area_->grid.found; returns
  // the grid cells looked at.
  size_t near(const double* uvMin, const double* uvMax);
  // Counts cut steps; false once the frame's cut has taken too many.
  bool step(size_t n = 1) {
    steps_ += n;
    return steps_ <= ItemGeometry::kMostCutSteps;
  }

  const Uniforms& u_;
  const bool fullOutput_;
  const double outW_, outH_;
  std::vector<float>& out_;
  const fonts::Strip* strip_;
  std::vector<double>& spans_;  // text pieces: [lo, hi] pairs along x (or y), ascending
  std::vector<int>& bands_;     // and the band of a folded strip each one reads
  detail::TextPieces::Scratch& scratch_;
  bool spansAlongY_ = false;
  std::vector<detail::PreparedArea>& prepared_;
  const bool fresh_;  // the areas differ from those prepared
  detail::PreparedArea* area_ = nullptr;  // the current area's
  size_t steps_ = 0;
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
void Cutter::runSpans(const Area& a) {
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

// A folded strip holds its line in bands of `seg` columns, each read with a margin of its
// neighbours' columns: a piece cut at every fold reads one band throughout, the band the
// full-screen program picks for each of its pixels.
void Cutter::foldSpans() {
  const size_t n = spans_.size() / 2;
  bands_.assign(n, 0);
  if (!strip_ || strip_->rows <= 1 || strip_->seg <= 0 || spansAlongY_) return;
  const double t0 = u_.ink[0], t1 = u_.ink[2], hs = std::max(double(u_.itemT[0]) * 0.5, 1e-4);
  if (!(std::fabs(t1 - t0) >= 1.0)) return;
  // Item position of strip column t, as textIn maps it, and back.
  const auto at = [&](double t) { return hs * (2.0 * (t - t0) / (t1 - t0) - 1.0); };
  const auto column = [&](double x) { return t0 + (x / hs + 1.0) * 0.5 * (t1 - t0); };
  const int last = strip_->rows - 1;
  const double seg = strip_->seg;
  const auto bandAt = [&](double x) {
    const double b = std::floor(column(x) / seg);
    return b <= 0 ? 0 : b >= last ? last : int(b);
  };
  std::vector<double>& out = scratch_.spans;
  std::vector<int>& outBands = scratch_.bands;
  out.clear();
  outBands.clear();
  // Item positions ascend with strip columns, as a strip's ink (right beyond left) does.
  for (size_t i = 0; i < n; ++i) {
    double lo = spans_[2 * i];
    const double hi = spans_[2 * i + 1];
    int band = bandAt(lo);
    for (; band < last; ++band) {
      const double fold = at(double(band + 1) * seg);
      if (!(fold < hi)) break;
      if (fold > lo) {
        out.push_back(lo), out.push_back(fold), outBands.push_back(band);
        lo = fold;
      }
    }
    out.push_back(lo), out.push_back(hi), outBands.push_back(band);
  }
  spans_.swap(out);
  bands_.swap(outBands);
}

bool Cutter::rows(const Area& a) {
  const double rows = u_.mode[2], pitch = u_.line[2], L = u_.line[0], scroll = u_.line[1];
  const int mode = int(u_.mode[1] + 0.5f);
  const bool vertical = mode == 2 || mode == 3;
  const int R = int(u_.reach[1] + 0.5f), K = int(u_.reach[0] + 0.5f);
  double baseX = a.w * double(u_.rot[2]), baseY = a.h * double(u_.rot[3]);
  // The area's bounds in layout coordinates (along, across), from its uv bounds.
  double alongMin, alongMax, acrossMin, acrossMax;
  const Turn back(-double(u_.rot[0]));
  const auto bounds = [&] {
    alongMin = acrossMin = HUGE_VAL, alongMax = acrossMax = -HUGE_VAL;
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
  };
  bounds();
  // A host's "Position" far along the line leaves the area so many periods from the line's
  // origin that a period is lost in the rounding: the origin moves to the area by whole
  // periods, which shows the same items (periods have no parity).
  if (std::fabs(alongMin) > kFarAlong * L || std::fabs(alongMax) > kFarAlong * L) {
    const double n = std::round((alongMin + alongMax) * 0.5 / L);
    if (!std::isfinite(n)) return false;
    double dx, dy;
    pattern_.apply(vertical ? 0.0 : n * L, vertical ? -n * L : 0.0, dx, dy);
    baseX += dx * a.H0, baseY += dy * a.H0;
    bounds();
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
  if (!(visits * 2.0 <= double(ItemGeometry::kMostCutSteps))) return false;
  if (visits * double(spans_.size() / 2) > kMostPieceVisits) {
    wholeText(a);
    foldSpans();
  }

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
          if (!step()) return false;
          Polygon p = piece(kind, i, a);
          const int look = pieceLook(kind, i);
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
          // Counted in whole numbers: a row or cell value may lie where adding one to a
          // double changes nothing, and the bound above caps both counts.
          const double rowLo = std::max(cellMin + dr, 0.0);
          const double rowHi = std::min(cellMax + dr, rows - 1.0);
          const int64_t rowCount = rowLo <= rowHi ? int64_t(rowHi - rowLo) + 1 : 0;
          for (int64_t r = 0; r < rowCount; ++r) {
            const double row = rowLo + double(r);
            const double rc = (row - half) * pitch;
            double dir = (mode == 1 || mode == 3) ? 1.0 : -1.0;
            if (u_.mode[3] > 0.5f && std::fmod(row, 2.0) > 0.5) dir = -dir;
            const double shift = dir * scroll;
            const double k0 = std::floor((alongMin - shift) / L), k1 = std::floor((alongMax - shift) / L);
            const int64_t cellCount = k0 <= k1 ? int64_t(std::min(k1 - k0 + 1.0, periods)) : 0;
            for (int64_t k = 0; k < cellCount; ++k) {
              // Item centre along the line: its period's start plus its centre, scrolled.
              const double s = (k0 + double(k) + dk) * L + centre + shift;
              const bool ok = vertical ? emit(a, p, look, baseX, baseY, rc, -s)
                                       : emit(a, p, look, baseX, baseY, s, rc);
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
        if (!emit(a, piece(kind, i, a), pieceLook(kind, i), cx, cy, centre, 0.0)) return false;
    }
  }
  return true;
}

bool Cutter::emit(const Area& a, Polygon p, int kind, double baseX, double baseY,
                  double originX, double originY) {
  // Every placed piece counts, also one that lands beyond the area or between triangles.
  if (!step()) return false;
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
  const size_t cells = near(uvMin, uvMax);
  if (!step(cells + area_->grid.found.size())) return false;
  for (uint32_t t : area_->grid.found)
    if (!emitFan(a, p, kind, &area_->triangles[t], itemFromUv)) return false;
  return true;
}

void Cutter::bucket(const Area& a) {
  detail::TriangleGrid& g = area_->grid;
  const size_t n = area_->triangles.size();
  g.mark.assign(n, 0);
  g.lookup = 0;
  // About one triangle per cell; long thin triangles that would fill too many cells make
  // the grid coarser.
  int cells = int(std::clamp(std::ceil(std::sqrt(double(n))), 1.0, 64.0));
  const double w = std::max(a.uvMax[0] - a.uvMin[0], 1e-12), h = std::max(a.uvMax[1] - a.uvMin[1], 1e-12);
  for (;; cells /= 2) {
    g.nx = g.ny = std::max(cells, 1);
    g.x0 = a.uvMin[0], g.y0 = a.uvMin[1];
    g.sx = g.nx / w, g.sy = g.ny / h;
    g.first.assign(size_t(g.nx * g.ny) + 1, 0);
    size_t total = 0;
    for (const AreaTriangle& t : area_->triangles) {
      int x0, y0, x1, y1;
      cellRange(t.uvMin, t.uvMax, x0, y0, x1, y1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) ++g.first[size_t(y * g.nx + x) + 1];
      total += size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1);
    }
    if (total <= 16 * n + 64 || g.nx == 1) break;
  }
  for (size_t c = 1; c < g.first.size(); ++c) g.first[c] += g.first[c - 1];
  g.items.resize(g.first.back());
  std::vector<uint32_t>& fill = g.found;  // each cell's next free entry, for now
  fill.assign(g.first.begin(), g.first.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    int x0, y0, x1, y1;
    cellRange(area_->triangles[i].uvMin, area_->triangles[i].uvMax, x0, y0, x1, y1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) g.items[fill[size_t(y * g.nx + x)]++] = uint32_t(i);
  }
  fill.clear();
}

size_t Cutter::near(const double* uvMin, const double* uvMax) {
  detail::TriangleGrid& g = area_->grid;
  g.found.clear();
  int x0, y0, x1, y1;
  cellRange(uvMin, uvMax, x0, y0, x1, y1);
  if (++g.lookup == 0) std::fill(g.mark.begin(), g.mark.end(), 0), g.lookup = 1;
  bool sorted = true;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const size_t c = size_t(y * g.nx + x);
      for (uint32_t k = g.first[c]; k < g.first[c + 1]; ++k) {
        const uint32_t t = g.items[k];
        if (g.mark[t] == g.lookup) continue;
        g.mark[t] = g.lookup;
        // Most triangles of a fine mask lie beyond the piece.
        const AreaTriangle& tri = area_->triangles[t];
        if (tri.uvMax[0] < uvMin[0] || tri.uvMin[0] > uvMax[0] || tri.uvMax[1] < uvMin[1] ||
            tri.uvMin[1] > uvMax[1])
          continue;
        if (!g.found.empty() && g.found.back() > t) sorted = false;
        g.found.push_back(t);
      }
    }
  // The mask's own order, as the whole-area draw stacks any overlap.
  if (!sorted) std::sort(g.found.begin(), g.found.end());
  return size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1);
}

void Cutter::prepare(const Area& a) {
  area_->triangles.clear();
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
    area_->triangles.push_back(r);
  }
  mergeQuad(a);
  bucket(a);
}

// A slice quad whose two triangles share one map (a rectangle or any parallelogram, the
// usual host slice) is clipped as one convex quad: a piece across its diagonal stays one
// piece instead of two.
void Cutter::mergeQuad(const Area& a) {
  if (a.vertexCount != 6 || area_->triangles.size() != 2) return;
  const float* v = a.first;
  const auto same = [&](int i, int j) {
    return v[i * kAreaStride + 0] == v[j * kAreaStride + 0] &&
           v[i * kAreaStride + 1] == v[j * kAreaStride + 1] &&
           v[i * kAreaStride + 2] == v[j * kAreaStride + 2] &&
           v[i * kAreaStride + 3] == v[j * kAreaStride + 3];
  };
  // The reader's quads: (0, 1, 2) and (0, 2, 3).
  if (!same(0, 3) || !same(2, 4)) return;
  AreaTriangle& t0 = area_->triangles[0];
  const AreaTriangle& t1 = area_->triangles[1];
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
  area_->triangles.pop_back();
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
  if (!step(size_t(p.n - 2) * 3)) return false;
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
  steps_ = 0;
  if (outputWidth < 1 || outputHeight < 1) return false;
  // Slice masks are worked out again only when the areas or the output size change.
  const bool fresh = fullOutput || preparedWidth_ != outputWidth ||
                     preparedHeight_ != outputHeight || preparedFor_ != areaVertices;
  if (fresh) {
    prepared_.clear();  // keeps the outer buffer; a new mask's areas are new
    preparedFor_.clear();
  }
  Cutter cutter(u, pad, fullOutput, outputWidth, outputHeight, vertices_, strip_, pieces_,
                prepared_, fresh);
  const size_t stride = kAreaStride;
  // Slice masks are cut per triangle; a fine mask would cost more than the layout does.
  if (!fullOutput && areaVertices.size() / stride > kMostAreaVertices) return false;
  const size_t count = areaVertices.size() / stride;
  size_t i = 0, areaIndex = 0;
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
    const bool ok = cutter.area(a, areaIndex++);
    steps_ = cutter.steps();
    if (!ok) {
      vertices_.clear();
      preparedFor_.clear();  // the areas after this one were not prepared
      return false;
    }
  }
  if (fresh && !fullOutput) {
    preparedFor_ = areaVertices;
    preparedWidth_ = outputWidth, preparedHeight_ = outputHeight;
  }
  return true;
}

}  // namespace kes
