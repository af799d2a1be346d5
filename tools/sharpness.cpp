// Sharpness measures.
//
// 1. The glyph's contours come from the font file and are flattened to polygons whose
//    chords stay within 1e-5 em of the curves.
// 2. Ideal coverage is the exact area of the polygon inside each pixel: every edge adds
//    its signed area to an accumulation row, a running sum across the row gives the
//    winding integral per pixel (the rasteriser of font-rs and stb_truetype, in double).
// 3. Placement: Gauss-Newton on the squared difference between ideal and rendered alpha,
//    on both pictures blurred coarse to fine so that a guess a few pixels off converges.
// 4. Every figure is read along a line through the bilinearly interpolated picture, so
//    the ideal's own figures show what the method itself adds.
#include "tools/sharpness.h"

#include <cmath>
#include <set>

#include "stb_truetype.h"

namespace kes::tools::sharpness {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFlatness = 1e-5;       // em
constexpr double kCornerEdge = 0.02;     // em: shortest edge that makes a corner
constexpr double kDiagonalEdge = 0.15;   // em: shortest edge measured as a diagonal
constexpr double kSearchStep = 0.01;     // px along a search line
constexpr double kAhead = 60, kBehind = 12;  // px searched along a bisector
constexpr double kAcross = 16;           // px scanned either side of a diagonal
constexpr double kAlongStep = 0.25;      // px between profiles along a diagonal
constexpr double kLevelBand = 3;         // px either side of a diagonal for its levels

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double len(Point a) { return std::hypot(a.x, a.y); }
Point unit(Point a) {
  const double l = len(a);
  return l > 0 ? mul(a, 1 / l) : Point{};
}

void flattenQuad(std::vector<Point>& out, Point p0, Point c, Point p1, double tol) {
  const double dev = len(add(sub(p0, mul(c, 2)), p1)) / 4;
  const int n = std::max(1, int(std::ceil(std::sqrt(dev / tol))));
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, s = 1 - t;
    out.push_back({s * s * p0.x + 2 * s * t * c.x + t * t * p1.x,
                   s * s * p0.y + 2 * s * t * c.y + t * t * p1.y});
  }
}

void flattenCubic(std::vector<Point>& out, Point p0, Point c0, Point c1, Point p1, double tol) {
  const double dev = std::max(len(add(sub(p0, mul(c0, 2)), c1)), len(add(sub(c0, mul(c1, 2)), p1)));
  const int n = std::max(1, int(std::ceil(std::sqrt(dev * 0.75 / tol))));
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    out.push_back({a * p0.x + b * c0.x + c * c1.x + d * p1.x,
                   a * p0.y + b * c0.y + c * c1.y + d * p1.y});
  }
}

// Non-zero winding of the outline around p.
int winding(const Outline& o, Point p) {
  int w = 0;
  for (const auto& c : o.contours) {
    for (size_t i = 0; i < c.size(); ++i) {
      const Point a = c[i], b = c[(i + 1) % c.size()];
      if (a.y <= p.y) {
        if (b.y > p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) > 0) ++w;
      } else if (b.y <= p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) {
        --w;
      }
    }
  }
  return w;
}

// Antiderivative of clamp(z, 0, 1).
double rampArea(double z) { return z <= 0 ? 0 : z <= 1 ? z * z / 2 : z - 0.5; }

// Adds one edge (image coordinates) to the accumulation rows (width + 2 per row).
void depositEdge(std::vector<double>& acc, int width, int height, Point p0, Point p1) {
  if (p0.y == p1.y) return;
  double dir = 1;
  if (p0.y > p1.y) {
    std::swap(p0, p1);
    dir = -1;
  }
  const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
  const int rowFirst = std::max(0, int(std::floor(p0.y)));
  const int rowEnd = std::min(height, int(std::ceil(p1.y)));
  const size_t stride = size_t(width) + 2;
  for (int j = rowFirst; j < rowEnd; ++j) {
    const double ya = std::max(double(j), p0.y), yb = std::min(double(j + 1), p1.y);
    if (yb <= ya) continue;
    const double d = (yb - ya) * dir;
    // Ink left of the frame still counts for every pixel of the row.
    const double xa = std::clamp(p0.x + (ya - p0.y) * dxdy, 0.0, double(width));
    const double xb = std::clamp(p0.x + (yb - p0.y) * dxdy, 0.0, double(width));
    const double lo = std::min(xa, xb), hi = std::max(xa, xb);
    double* row = acc.data() + size_t(j) * stride;
    const int c0 = int(std::floor(lo));
    if (hi - lo < 1e-9) {
      const double xm = lo - c0;
      row[c0] += d * (1 - xm);
      row[c0 + 1] += d * xm;
      continue;
    }
    // Pixel c gets d times the mean over the edge's x of clamp(c + 1 - x, 0, 1).
    const int c1 = std::min(int(std::ceil(hi)) - 1, width);
    double before = 0;
    for (int c = c0; c <= c1; ++c) {
      const double cov = d * (rampArea(c + 1 - lo) - rampArea(c + 1 - hi)) / (hi - lo);
      row[c] += cov - before;
      before = cov;
    }
    row[c1 + 1] += d - before;
  }
}

Image boxBlur(const Image& in, int r) {
  if (r <= 0) return in;
  Image out = in, tmp(in.width, in.height);
  const double k = 1.0 / (2 * r + 1);
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < out.height; ++y) {
      double s = 0;
      for (int x = -r; x < out.width + r; ++x) {
        if (x + r < out.width) s += out.at(x + r, y);
        if (x - r - 1 >= 0) s -= out.at(x - r - 1, y);
        if (x >= 0 && x < out.width) tmp.at(x, y) = float(s * k);
      }
    }
    for (int x = 0; x < out.width; ++x) {
      double s = 0;
      for (int y = -r; y < out.height + r; ++y) {
        if (y + r < out.height) s += tmp.at(x, y + r);
        if (y - r - 1 >= 0) s -= tmp.at(x, y - r - 1);
        if (y >= 0 && y < out.height) out.at(x, y) = float(s * k);
      }
    }
  }
  return out;
}

bool solve(int n, double a[3][3], double b[3], double x[3]) {
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int r = i + 1; r < n; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
    if (std::fabs(a[p][i]) < 1e-12) return false;
    for (int c = 0; c < n; ++c) std::swap(a[i][c], a[p][c]);
    std::swap(b[i], b[p]);
    for (int r = i + 1; r < n; ++r) {
      const double f = a[r][i] / a[i][i];
      for (int c = i; c < n; ++c) a[r][c] -= f * a[i][c];
      b[r] -= f * b[i];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int c = i + 1; c < n; ++c) s -= a[i][c] * x[c];
    x[i] = s / a[i][i];
  }
  return true;
}

bool within(const Image& img, Point p, double margin) {
  return p.x >= margin && p.y >= margin && p.x <= img.width - margin &&
         p.y <= img.height - margin;
}

// Distance along `dir` from `from` to the 50% crossing: forward when the picture at
// `from` is on the `startAbove` side, otherwise backward (negative). NaN when not found.
double crossing(const Image& img, Point from, Point dir, bool startAbove, double margin) {
  const auto above = [&](double t) {
    const Point p = add(from, mul(dir, t));
    return img.sample(p.x, p.y) >= 0.5;
  };
  const auto valueAt = [&](double t) {
    const Point p = add(from, mul(dir, t));
    return img.sample(p.x, p.y);
  };
  const auto interpolate = [&](double t0, double t1) {
    const double a = valueAt(t0) - 0.5, b = valueAt(t1) - 0.5;
    return a == b ? t1 : t0 + (t1 - t0) * a / (a - b);
  };
  const bool forward = above(0) == startAbove;
  const double step = forward ? kSearchStep : -kSearchStep;
  const double limit = forward ? kAhead : kBehind;
  const bool side = above(0);
  for (double t = step; std::fabs(t) <= limit; t += step) {
    if (!within(img, add(from, mul(dir, t)), margin)) break;
    if (above(t) != side) return interpolate(t - step, t);
  }
  return std::nan("");
}

}  // namespace

double Image::sample(double x, double y) const {
  const double fx = x - 0.5, fy = y - 0.5;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const double tx = fx - x0, ty = fy - y0;
  const auto px = [&](int i, int j) -> double {
    return i < 0 || j < 0 || i >= width || j >= height ? 0.0 : double(at(i, j));
  };
  return (px(x0, y0) * (1 - tx) + px(x0 + 1, y0) * tx) * (1 - ty) +
         (px(x0, y0 + 1) * (1 - tx) + px(x0 + 1, y0 + 1) * tx) * ty;
}

bool loadGlyph(const std::vector<uint8_t>& fontFile, int faceIndex, char32_t codePoint,
               Outline& outline, std::string& error) {
  outline = {};
  stbtt_fontinfo info;
  const int offset = fontFile.empty() ? -1 : stbtt_GetFontOffsetForIndex(fontFile.data(), faceIndex);
  if (fontFile.empty() || offset < 0 || !stbtt_InitFont(&info, fontFile.data(), offset)) {
    error = "not a font file";
    return false;
  }
  const int glyph = stbtt_FindGlyphIndex(&info, int(codePoint));
  if (glyph == 0) {
    error = "the font has no glyph for U+" + std::to_string(unsigned(codePoint));
    return false;
  }
  outline.unitsPerEm = 1.0 / double(stbtt_ScaleForMappingEmToPixels(&info, 1.0f));
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  outline.lineHeight = double(ascent) - descent;
  stbtt_vertex* v = nullptr;
  const int n = stbtt_GetGlyphShape(&info, glyph, &v);
  const double tol = kFlatness * outline.unitsPerEm;
  Point pen;
  for (int i = 0; i < n; ++i) {
    const Point p{double(v[i].x), double(v[i].y)};
    switch (v[i].type) {
      case STBTT_vmove:
        outline.contours.push_back({p});
        break;
      case STBTT_vline:
        if (!outline.contours.empty()) outline.contours.back().push_back(p);
        break;
      case STBTT_vcurve:
        if (!outline.contours.empty())
          flattenQuad(outline.contours.back(), pen, {double(v[i].cx), double(v[i].cy)}, p, tol);
        break;
      case STBTT_vcubic:
        if (!outline.contours.empty())
          flattenCubic(outline.contours.back(), pen, {double(v[i].cx), double(v[i].cy)},
                       {double(v[i].cx1), double(v[i].cy1)}, p, tol);
        break;
      default:
        break;
    }
    pen = p;
  }
  stbtt_FreeShape(&info, v);
  bool first = true;
  for (auto& c : outline.contours) {
    // Closed implicitly; drop repeated points so every edge has a direction.
    std::vector<Point> kept;
    for (const Point& p : c)
      if (kept.empty() || len(sub(p, kept.back())) > 1e-9) kept.push_back(p);
    while (kept.size() > 1 && len(sub(kept.front(), kept.back())) <= 1e-9) kept.pop_back();
    c = kept;
    for (const Point& p : c) {
      outline.x0 = first ? p.x : std::min(outline.x0, p.x);
      outline.x1 = first ? p.x : std::max(outline.x1, p.x);
      outline.y0 = first ? p.y : std::min(outline.y0, p.y);
      outline.y1 = first ? p.y : std::max(outline.y1, p.y);
      first = false;
    }
  }
  if (first) {
    error = "the glyph has no outline";
    return false;
  }
  return true;
}

Image coverage(const Outline& outline, const Placement& placement, int width, int height) {
  Image out(width, height);
  const size_t stride = size_t(width) + 2;
  std::vector<double> acc(stride * size_t(height), 0.0);
  for (const auto& c : outline.contours)
    for (size_t i = 0; i < c.size(); ++i)
      depositEdge(acc, width, height, placement.toImage(c[i]),
                  placement.toImage(c[(i + 1) % c.size()]));
  for (int y = 0; y < height; ++y) {
    double s = 0;
    const double* row = acc.data() + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      s += row[x];
      out.at(x, y) = float(std::min(1.0, std::fabs(s)));
    }
  }
  return out;
}

Placement fitPlacement(const Outline& outline, const Image& alpha, Placement guess,
                       bool fitScale, double* rms) {
  Placement p = guess;
  const int n = fitScale ? 3 : 2;
  for (const int radius : {8, 3, 1, 0}) {
    const Image target = boxBlur(alpha, radius);
    for (int iter = 0; iter < 12; ++iter) {
      const Image ideal = boxBlur(coverage(outline, p, alpha.width, alpha.height), radius);
      double a[3][3] = {}, b[3] = {}, x[3] = {};
      for (int y = 1; y + 1 < alpha.height; ++y) {
        for (int xi = 1; xi + 1 < alpha.width; ++xi) {
          const double gx = (ideal.at(xi + 1, y) - ideal.at(xi - 1, y)) / 2;
          const double gy = (ideal.at(xi, y + 1) - ideal.at(xi, y - 1)) / 2;
          if (gx == 0 && gy == 0) continue;
          const double j[3] = {-gx, -gy,
                               -(gx * (xi + 0.5 - p.originX) + gy * (y + 0.5 - p.originY)) / p.scale};
          const double r = double(target.at(xi, y)) - ideal.at(xi, y);
          for (int u = 0; u < n; ++u) {
            b[u] += j[u] * r;
            for (int w = 0; w < n; ++w) a[u][w] += j[u] * j[w];
          }
        }
      }
      if (!solve(n, a, b, x)) break;
      // A step is at most what the blur still sees.
      const double reach = radius + 1.0;
      const double step = std::hypot(x[0], x[1]);
      const double k = step > reach ? reach / step : 1.0;
      p.originX += x[0] * k;
      p.originY += x[1] * k;
      if (fitScale) p.scale *= 1 + std::clamp(x[2] * k / p.scale, -0.01, 0.01);
      if (step < 1e-4 && (!fitScale || std::fabs(x[2] / p.scale) < 1e-7)) break;
    }
  }
  if (rms) {
    const Image ideal = coverage(outline, p, alpha.width, alpha.height);
    double s = 0;
    for (size_t i = 0; i < ideal.v.size(); ++i) s += std::pow(double(alpha.v[i]) - ideal.v[i], 2);
    *rms = std::sqrt(s / double(std::max<size_t>(ideal.v.size(), 1)));
  }
  return p;
}

std::vector<Feature> findFeatures(const Outline& o) {
  std::vector<Feature> out;
  const double em = o.unitsPerEm;
  const double eps = 0.002 * em;
  for (const auto& c : o.contours) {
    const size_t n = c.size();
    if (n < 3) continue;
    for (size_t i = 0; i < n; ++i) {
      const Point v = c[i], prev = c[(i + n - 1) % n], next = c[(i + 1) % n];
      const double lenIn = len(sub(v, prev)), lenOut = len(sub(next, v));
      if (lenIn >= kCornerEdge * em && lenOut >= kCornerEdge * em) {
        const Point u1 = unit(sub(prev, v)), u2 = unit(sub(next, v));
        const double angle = std::acos(std::clamp(dot(u1, u2), -1.0, 1.0)) * 180 / kPi;
        if (angle < 170) {
          const Point bis = unit(add(u1, u2));
          const bool filled = winding(o, add(v, mul(bis, eps))) != 0;
          Feature f;
          f.at = v;
          f.dir = bis;
          f.angle = angle;
          f.filledWedge = filled;
          if (angle >= 80 && angle <= 100) {
            f.kind = Kind::Corner;
            out.push_back(f);
          } else if (angle < 50 && !filled) {
            f.kind = Kind::Notch;
            out.push_back(f);
          }
        }
      }
      if (lenOut >= kDiagonalEdge * em) {
        const Point d = sub(next, v);
        const double slope = std::atan2(std::fabs(d.y), std::fabs(d.x)) * 180 / kPi;
        if (slope >= 10 && slope <= 80) {
          Point normal = unit({d.y, -d.x});
          const Point mid = mul(add(v, next), 0.5);
          if (winding(o, add(mid, mul(normal, eps))) != 0) normal = mul(normal, -1);
          Feature f;
          f.kind = Kind::Diagonal;
          f.at = v;
          f.to = next;
          f.dir = normal;
          f.angle = slope;
          out.push_back(f);
        }
      }
    }
  }
  return out;
}

bool inside(const Feature& f, const Placement& placement, int width, int height, double margin) {
  const Point p = placement.toImage(f.kind == Kind::Diagonal ? mul(add(f.at, f.to), 0.5) : f.at);
  return p.x >= margin && p.y >= margin && p.x <= width - margin && p.y <= height - margin;
}

Measure measure(const Feature& f, const Placement& placement, const Image& img, double margin) {
  Measure m;
  const Point dirImg{f.dir.x, -f.dir.y};  // image y runs down
  if (f.kind != Kind::Diagonal) {
    const Point v = placement.toImage(f.at);
    if (!within(img, v, margin)) return m;
    // Corner with ink between the edges: searched into the ink, 50% is where it starts.
    // Empty wedge: searched into the gap, 50% is where the ink stops.
    const double t = crossing(img, v, dirImg, !f.filledWedge, margin);
    if (std::isnan(t)) return m;
    m.valid = true;
    m.value = t;
    return m;
  }
  const Point a = placement.toImage(f.at), b = placement.toImage(f.to);
  const double length = len(sub(b, a));
  const Point e = unit(sub(b, a));
  // Far enough from both ends that neither corner's rounding reaches the profile.
  const double end = std::max(20.0, 0.15 * length);
  std::vector<double> offsets;
  double widthSum = 0, first = -1, last = -1;
  for (double s = end; s <= length - end; s += kAlongStep) {
    const Point p = add(a, mul(e, s));
    if (!within(img, add(p, mul(dirImg, -kAcross)), margin) ||
        !within(img, add(p, mul(dirImg, kAcross)), margin))
      continue;
    // Profile from inside (-) to outside (+): where it first falls below each level.
    double c90 = NAN, c50 = NAN, c10 = NAN;
    double prevT = -kAcross, prevV = img.sample(p.x - dirImg.x * kAcross, p.y - dirImg.y * kAcross);
    if (prevV < 0.9) continue;
    for (double t = -kAcross + 0.02; t <= kAcross; t += 0.02) {
      const Point q = add(p, mul(dirImg, t));
      const double val = img.sample(q.x, q.y);
      const auto cross = [&](double level, double& c) {
        if (std::isnan(c) && val < level)
          c = prevT + (t - prevT) * (prevV - level) / (prevV - val);
      };
      cross(0.9, c90);
      cross(0.5, c50);
      cross(0.1, c10);
      prevT = t;
      prevV = val;
      if (!std::isnan(c10)) break;
    }
    if (std::isnan(c10)) continue;
    offsets.push_back(c50);
    widthSum += c10 - c90;
    if (first < 0) first = s;
    last = s;
  }
  if (offsets.size() < 10) return m;
  m.valid = true;
  const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
  m.wobble = *hi - *lo;
  m.width = widthSum / double(offsets.size());
  double offsetSum = 0;
  for (double v : offsets) offsetSum += v;
  m.offset = offsetSum / double(offsets.size());
  m.visibleLength = last - first;
  m.middle = add(a, mul(e, (first + last) / 2));
  std::set<int> values;
  const Point p0 = add(a, mul(e, first)), p1 = add(a, mul(e, last));
  const int x0 = std::max(0, int(std::floor(std::min(p0.x, p1.x) - kLevelBand)));
  const int x1 = std::min(img.width - 1, int(std::ceil(std::max(p0.x, p1.x) + kLevelBand)));
  const int y0 = std::max(0, int(std::floor(std::min(p0.y, p1.y) - kLevelBand)));
  const int y1 = std::min(img.height - 1, int(std::ceil(std::max(p0.y, p1.y) + kLevelBand)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const Point q = sub({x + 0.5, y + 0.5}, a);
      const double along = dot(q, e), across = dot(q, dirImg);
      if (along < first || along > last || std::fabs(across) > kLevelBand) continue;
      values.insert(int(std::lround(std::clamp(double(img.at(x, y)), 0.0, 1.0) * 255)));
    }
  }
  m.levels = int(values.size());
  return m;
}

void accumulate(Summary& s, const Feature& f, const Measure& r, const Measure& ideal) {
  if (!r.valid || !ideal.valid) return;
  switch (f.kind) {
    case Kind::Corner:
      // Cut-back is a matter of corners with ink between the edges; an inner corner's
      // figure mixes rounding with how far the whole edge sits from the outline.
      if (!f.filledWedge) break;
      // Running means: one corner's figure moves with where it falls on the pixel grid.
      s.corner = (std::max(s.corner, 0.0) * s.corners + r.value) / (s.corners + 1);
      s.cornerIdeal = (std::max(s.cornerIdeal, 0.0) * s.corners + ideal.value) / (s.corners + 1);
      s.cornerWorst = std::max(s.cornerWorst, r.value);
      ++s.corners;
      break;
    case Kind::Notch: {
      const auto ratio = [](double v, double i) { return v / std::max(i, 1e-3); };
      if (s.notches == 0 || ratio(r.value, ideal.value) > ratio(s.notch, s.notchIdeal)) {
        s.notch = r.value;
        s.notchIdeal = ideal.value;
      }
      ++s.notches;
      break;
    }
    case Kind::Diagonal:
      s.wobble = std::max(s.wobble, r.wobble);
      s.wobbleIdeal = std::max(s.wobbleIdeal, ideal.wobble);
      // An edge whose slope is a ratio of small whole numbers repeats its pixels every few
      // rows, and then even the ideal shows few levels: such an edge says nothing here.
      if (ideal.levels >= Goals{}.levels) {
        s.levels = s.levelEdges == 0 ? r.levels : std::min(s.levels, r.levels);
        s.levelsIdeal = s.levelEdges == 0 ? ideal.levels : std::min(s.levelsIdeal, ideal.levels);
        ++s.levelEdges;
      }
      s.edgeWidth = std::max(s.edgeWidth, r.width);
      s.edgeWidthIdeal = std::max(s.edgeWidthIdeal, ideal.width);
      ++s.diagonals;
      break;
  }
}

}  // namespace kes::tools::sharpness
