// Strip builder.
//
// Distance encoding: texel v = clamp(128 + d * 128 / pad) truncated, d the distance in
// pixels to the nearest glyph outline, positive inside; 0 where no glyph reaches. Text
// drawn larger than the strip asks for a multi-channel strip instead (the encoding in
// text/glyph_field.h): at 0.48 of the size, so that its four 16-bit channels take at most
// twice the bytes, and only for a line that needs no folding (longer lines, small stacked
// sizes keep the one-byte field); glyphs overlap there by the larger alpha.
// Texture layout: a line up to 4096 pixels wide is its own texture; a wider one is cut
// into bands of `seg` columns, stacked top to bottom in a 4096-wide texture, each band
// carrying `margin` = pad + 4 columns of its neighbours on both sides so that filtering
// and mipmaps never see a seam (margin + seg + margin = 4096). The bands' canvas is
// grown by blank rows to a multiple of 32 rows, at least 48 more, so that the coarsest
// mip level the shader reads never mixes one band into the next.
//
// 1. Text to code points: UTF-8, marks composed, at most 2000, controls as spaces.
// 2. Shaping: bidirectional levels, grapheme clusters, a font per cluster (primary or
//    the strip's fallback), runs of one level, font and script shaped by HarfBuzz in
//    screen order; clusters a run's font cannot draw are shaped again with the fallback.
// 3. Layout at size S: pen positions from the shaped advances and offsets (kerning and
//    mark placement included) in a row, with letter spacing after every cluster but
//    inside joined words, or one cluster per cell stacked in one column; the ink box,
//    the canvas and texture size. When the texture would be taller than GL guarantees,
//    the layout is redone at the largest size that fits. Glyphs without outline (spaces)
//    only move the pen.
// 4. Glyph fields are merged into the texture in line order by per-texel maximum,
//    straight into the bands that store them. Each distinct glyph's field is computed
//    only as far as it lands on the canvas, kept within a budget while later
//    occurrences need it, and made on all cores a run of glyphs at a time.
#include "text/strip_builder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/platform.h"
#include "stb_truetype.h"
#include "text/bidi.h"
#include "text/compose.h"
#include "text/fallback.h"
#include "text/glyph_field.h"
#include "text/grapheme.h"
#include "text/resolve.h"
#include "text/shaper.h"
#include "text/utf8.h"

namespace kes::fonts {

namespace {

constexpr float kMinPadRatio = 0.06f;
constexpr float kMaxPadRatio = 0.5f;
constexpr int kMinPad = 6;
constexpr int kMinStripSide = 4;
// Stacked letters sit this fraction of the line height apart.
constexpr float kStackStep = 0.92f;
constexpr float kMaxLetterSpacing = 1000.0f;
// Threads that compute the distance fields of one build, the build's own included, and
// the distinct glyphs that make one more worth starting.
constexpr unsigned kMaxBuildThreads = 8;
constexpr size_t kGlyphsPerHelper = 8;
// Fields made in one go, and the bytes of fields kept for later occurrences.
constexpr size_t kGlyphsPerRun = 64;
constexpr size_t kKeptFieldBytes = 16 * 1024 * 1024;
constexpr size_t kLargeTextureBytes = 8 * 1024 * 1024;
// Size of a multi-channel strip against the one-byte strip it replaces: eight bytes a
// texel at 0.48 of the side (0.48^2 * 8 = 1.84, pads and rounding included below 2).
// Below the smallest size its glyphs lose detail the corners cannot make up for.
constexpr float kMultiChannelSizeRatio = 0.48f;
constexpr float kMinMultiChannelSize = 64.0f;

// The shader's coarsest text mip level is 5: one texel covers 32, and its bilinear
// filter reaches 48 canvas rows past the row it samples.
constexpr long long kCoarsestMipSide = 32;
constexpr long long kCoarsestMipReach = 48;
long long foldedBandHeight(long long canvasH) {
  return (canvasH + kCoarsestMipReach + kCoarsestMipSide - 1) / kCoarsestMipSide * kCoarsestMipSide;
}

std::vector<char32_t> lineCodePoints(std::string_view text) {
  std::vector<char32_t> cps = composeMarks(decodeUtf8(text));
  if (cps.size() > kMaxStripCodePoints) cps.resize(kMaxStripCodePoints);
  if (cps.empty()) cps.push_back(U' ');
  for (char32_t& c : cps)
    if (c < 0x20 || c == 0x7F) c = U' ';  // no line breaks: one line, tabs and all
  return cps;
}

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool ink() const { return x0 < x1 && y0 < y1; }
};

// What the text fixes, whatever the size: the shaped glyphs of the line, left to right.
struct LineGlyph {
  size_t font = 0;  // index into Line::fonts
  int glyph = 0;
  size_t cluster = 0;   // index of the first code point of the glyph's cluster
  bool spaced = false;  // letter spacing follows: the last glyph of a cluster, outside a joined word
  int advanceUnits = 0;                    // shaped advance, kerning included
  int offsetXUnits = 0, offsetYUnits = 0;  // from the pen, y up
  bool hasBox = false;
  int ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;  // font units, y up
};

struct Line {
  std::vector<FontPtr> fonts;  // [0] is the primary font
  std::vector<LineGlyph> glyphs;
  int ascentUnits = 0, descentUnits = 0;
};

// Scripts whose letters join within a word: letter spacing would tear them apart.
bool joiningScript(ScriptTag script) {
  constexpr ScriptTag kJoining[] = {0x41726162u /*Arab*/, 0x53797263u /*Syrc*/, 0x4E6B6F6Fu /*Nkoo*/,
                                    0x4D6F6E67u /*Mong*/, 0x4D616E64u /*Mand*/, 0x4D616E69u /*Mani*/,
                                    0x50686C70u /*Phlp*/, 0x41646C6Du /*Adlm*/, 0x526F6867u /*Rohg*/,
                                    0x536F6764u /*Sogd*/, 0x4F756772u /*Ougr*/, 0x43687273u /*Chrs*/};
  return std::find(std::begin(kJoining), std::end(kJoining), script) != std::end(kJoining);
}

// A run of the line shaped as one: one bidi level, one font, one script.
struct Item {
  size_t start = 0, end = 0;
  uint8_t level = 0;
  size_t font = 0;
  ScriptTag script = 0;
};

class LineShaper {
 public:
  LineShaper(const Catalogue& catalogue, const FontPtr& primary, const std::vector<char32_t>& cps)
      : catalogue_(catalogue), primary_(primary), cps_(cps) {
    line_.fonts.push_back(primary);
    int lineGap;
    stbtt_GetFontVMetrics(&primary->info, &line_.ascentUnits, &line_.descentUnits, &lineGap);
  }

  Line run() {
    const size_t n = cps_.size();
    // Script per code point: characters of every script (spaces, digits, marks) take the
    // script around them, so that a word and its punctuation shape as one run.
    std::vector<ScriptTag> script(n);
    ScriptTag last = 0;
    for (size_t i = 0; i < n; ++i) {
      const ScriptTag s = scriptOf(cps_[i]);
      if (s != kScriptCommon && s != kScriptInherited && s != kScriptUnknown) last = s;
      script[i] = s == kScriptInherited || s == kScriptCommon || s == kScriptUnknown ? last : s;
    }
    for (size_t i = n; i-- > 0;) {
      if (script[i] != 0) last = script[i];
      else script[i] = last;
    }
    const std::vector<uint8_t> levels = resolveBidi(cps_).levels;
    const std::vector<size_t> bounds = graphemeBoundaries(cps_);
    std::vector<size_t> fontOf(n, 0);
    graphemeOf_.assign(n, 0);
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      const size_t fi = fontIndex(fontFor(bounds[k], bounds[k + 1]));
      for (size_t i = bounds[k]; i < bounds[k + 1]; ++i) {
        fontOf[i] = fi;
        graphemeOf_[i] = k;
      }
    }
    line_.glyphs.reserve(n);
    for (const BidiRun& lr : visualRuns(levels)) {
      // Items of one level run, in logical order; a right-to-left run shows them reversed.
      std::vector<Item> items;
      for (size_t i = lr.start; i < lr.end;) {
        Item it{i, i + 1, lr.level, fontOf[i], script[i]};
        while (it.end < lr.end && fontOf[it.end] == it.font && script[it.end] == it.script) ++it.end;
        items.push_back(it);
        i = it.end;
      }
      if (lr.level & 1) std::reverse(items.begin(), items.end());
      for (const Item& it : items) shapeItem(it);
    }
    markSpacing(script);
    return std::move(line_);
  }

 private:
  FontPtr fontFor(size_t start, size_t end) {
    return fontForCluster(catalogue_, primary_, fallbacks_, cps_.data() + start, end - start);
  }

  size_t fontIndex(const FontPtr& font) {
    size_t fi = 0;
    while (fi < line_.fonts.size() && line_.fonts[fi] != font) ++fi;
    if (fi == line_.fonts.size()) line_.fonts.push_back(font);
    return fi;
  }

  void shapeItem(const Item& it) {
    shaped_.clear();
    const ShapeRun run{it.start, it.end, (it.level & 1) != 0, it.script};
    shapeRun(line_.fonts[it.font], cps_, run, shaped_);
    // Clusters the item's font could not draw are shaped again with the strip's fallback,
    // a whole stretch of them at once so that letters joining each other stay joined.
    for (size_t g = 0; g < shaped_.size();) {
      if (shaped_[g].glyph != 0) {
        append(shaped_[g++], it.font);
        continue;
      }
      size_t e = g;
      size_t lo = SIZE_MAX, hi = 0;
      while (e < shaped_.size() && shaped_[e].glyph == 0) {
        lo = std::min<size_t>(lo, shaped_[e].cluster);
        hi = std::max<size_t>(hi, shaped_[e].cluster);
        ++e;
      }
      // The stretch ends where the next cluster after its last one starts.
      size_t end = it.end;
      for (const ShapedGlyph& s : shaped_)
        if (s.cluster > hi) end = std::min<size_t>(end, s.cluster);
      const FontPtr other = fontFor(lo, end);
      if (other != line_.fonts[it.font]) {
        const size_t fi = fontIndex(other);
        std::vector<ShapedGlyph> again;
        shapeRun(other, cps_, {lo, end, run.rightToLeft, it.script}, again);
        for (const ShapedGlyph& s : again) append(s, fi);
      } else {
        for (size_t k = g; k < e; ++k) append(shaped_[k], it.font);
      }
      g = e;
    }
  }

  void append(const ShapedGlyph& s, size_t fi) {
    // What no font draws shows as one box per character the reader sees, not one per
    // code point of an emoji sequence or a letter with its marks.
    // The invisible joiners between them keep their place but draw nothing.
    if (s.glyph == 0) {
      const size_t k = graphemeOf_[s.cluster];
      if (k == boxedGrapheme_) return;
      boxedGrapheme_ = k;
    }
    auto found = seen_.find({fi, s.glyph});
    if (found == seen_.end()) {
      LineGlyph g;
      g.font = fi;
      g.glyph = static_cast<int>(s.glyph);
      g.hasBox = stbtt_GetGlyphBox(&line_.fonts[fi]->info, g.glyph, &g.ux0, &g.uy0, &g.ux1, &g.uy1) != 0;
      found = seen_.emplace(std::make_pair(fi, s.glyph), g).first;
    }
    LineGlyph g = found->second;
    g.cluster = s.cluster;
    g.advanceUnits = s.xAdvance;
    g.offsetXUnits = s.xOffset;
    g.offsetYUnits = s.yOffset;
    line_.glyphs.push_back(g);
  }

  // Letter spacing after the last glyph of every cluster, except between two letters of
  // one word in a joining script.
  void markSpacing(const std::vector<ScriptTag>& script) {
    std::vector<LineGlyph>& gs = line_.glyphs;
    for (size_t i = 0; i < gs.size(); ++i) {
      if (i + 1 < gs.size() && gs[i + 1].cluster == gs[i].cluster) continue;
      bool joined = false;
      if (i + 1 < gs.size()) {
        const size_t a = gs[i].cluster, b = gs[i + 1].cluster;
        joined = script[a] == script[b] && joiningScript(script[a]) && wordCharacter(cps_[a]) &&
                 wordCharacter(cps_[b]);
      }
      gs[i].spaced = !joined;
    }
  }
  static bool wordCharacter(char32_t c) {
    const ScriptTag s = scriptOf(c);
    return s != kScriptCommon && s != kScriptUnknown;
  }

  const Catalogue& catalogue_;
  const FontPtr& primary_;
  const std::vector<char32_t>& cps_;
  FallbackFonts fallbacks_;
  Line line_;
  std::vector<ShapedGlyph> shaped_;
  std::vector<size_t> graphemeOf_;  // per code point, the cluster it belongs to
  size_t boxedGrapheme_ = SIZE_MAX;  // the last cluster shown as a missing-glyph box
  // Boxes per distinct glyph: a long line repeats few glyphs.
  std::map<std::pair<size_t, uint32_t>, LineGlyph> seen_;
};

Line prepareLine(const Catalogue& catalogue, const FontPtr& primary, const std::vector<char32_t>& cps) {
  return LineShaper(catalogue, primary, cps).run();
}

// Box of a glyph at a scale, rounded outwards to whole pixels, y down (as the glyph
// field's tile is placed).
Box pixelBox(const LineGlyph& g, float scale) {
  if (!g.hasBox) return {};
  return {static_cast<int>(std::floor(static_cast<float>(g.ux0) * scale + 0.0f)),
          static_cast<int>(std::floor(static_cast<float>(-g.uy1) * scale + 0.0f)),
          static_cast<int>(std::ceil(static_cast<float>(g.ux1) * scale + 0.0f)),
          static_cast<int>(std::ceil(static_cast<float>(-g.uy0) * scale + 0.0f))};
}

struct Layout {
  float size = 0;
  int pad = 0;
  float ascent = 0, descent = 0, step = 0;
  std::vector<float> scale;  // per font of the line
  std::vector<double> x, y;  // where each glyph is drawn, offsets included
  std::vector<double> pen;   // row layout: the pen before each glyph
  std::vector<Box> box;
  double total = 0;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  double inset = 0;
  double originX = 0;  // canvas x of pen origin 0
  long long lineW = 0, lineH = 0;
  int stripW = 0, stripH = 0;
  long long texH = 0;
};

// Glyph i's pen origin on the canvas, rounded to a whole texel: where its tile is drawn.
long long penX(const Layout& L, size_t i) {
  return static_cast<long long>(std::floor(L.originX + L.x[i] + 0.5));
}
long long penY(const Layout& L, size_t i) {
  return static_cast<long long>(std::floor(L.pad + static_cast<double>(L.ascent) + L.y[i] + 0.5));
}

// Canvas extent: the next whole pixel up. Past 2^40 nothing can be stored anyway, and the
// cap keeps the conversion defined.
long long pixelCount(double extent) {
  constexpr double kCap = 1099511627776.0;
  if (!(extent < kCap)) return static_cast<long long>(kCap);
  return std::max(0LL, static_cast<long long>(std::ceil(extent)));
}

int padFor(float size, float padRatio) {
  const float r = std::isnan(padRatio) ? kMinPadRatio : std::clamp(padRatio, kMinPadRatio, kMaxPadRatio);
  return std::max(static_cast<int>(std::ceil(r * size)), kMinPad);
}

Layout layoutAt(const Line& line, float size, const StripRequest& request, float letterSpacing) {
  Layout L;
  L.size = size;
  for (const FontPtr& f : line.fonts) L.scale.push_back(stbtt_ScaleForMappingEmToPixels(&f->info, size));
  L.ascent = static_cast<float>(line.ascentUnits) * L.scale[0];
  L.descent = static_cast<float>(line.descentUnits) * L.scale[0];
  if (L.ascent - L.descent < size / 2) {  // fonts with missing or broken vertical metrics
    L.ascent = 0.8f * size;
    L.descent = -0.2f * size;
  }
  L.pad = padFor(size, request.padRatio);
  L.step = kStackStep * (L.ascent - L.descent);

  const size_t n = line.glyphs.size();
  std::vector<double> advance(n);  // shaped advance in pixels, without letter spacing
  L.box.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const LineGlyph& g = line.glyphs[i];
    const float s = L.scale[g.font];
    advance[i] = static_cast<double>(static_cast<float>(g.advanceUnits) * s);
    L.box[i] = pixelBox(g, s);
  }
  const double spacing = letterSpacing * size;
  auto offsetX = [&](size_t i) {
    return static_cast<double>(static_cast<float>(line.glyphs[i].offsetXUnits) * L.scale[line.glyphs[i].font]);
  };
  auto offsetY = [&](size_t i) {  // y down
    return -static_cast<double>(static_cast<float>(line.glyphs[i].offsetYUnits) * L.scale[line.glyphs[i].font]);
  };
  L.x.assign(n, 0.0);
  L.y.assign(n, 0.0);
  double colW = 0;
  size_t lines = 1;  // stacked: one per cluster
  if (!request.stacked) {
    double pen = 0;
    L.pen.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      L.pen[i] = pen;
      L.x[i] = pen + offsetX(i);
      L.y[i] = offsetY(i);
      pen += advance[i] + (line.glyphs[i].spaced ? spacing : 0.0);
    }
    L.total = std::max(pen, 1.0);
  } else {
    // One cell per cluster, top to bottom in reading order; a cluster's glyphs keep their
    // places relative to each other and their ink is centred in the column.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return line.glyphs[a].cluster < line.glyphs[b].cluster; });
    struct Cell {
      size_t first, last;  // range of `order`
      double x0 = 0, x1 = 0, advance = 0;
    };
    std::vector<Cell> cells;
    std::vector<double> rx(n);
    for (size_t k = 0; k < n;) {
      Cell c{k, k};
      double pen = 0;
      bool ink = false;
      for (; c.last < n && line.glyphs[order[c.last]].cluster == line.glyphs[order[k]].cluster; ++c.last) {
        const size_t i = order[c.last];
        rx[i] = pen + offsetX(i);
        pen += advance[i];
        if (!L.box[i].ink()) continue;
        const double x0 = L.box[i].x0 + rx[i], x1 = L.box[i].x1 + rx[i];
        c.x0 = ink ? std::min(c.x0, x0) : x0;
        c.x1 = ink ? std::max(c.x1, x1) : x1;
        ink = true;
      }
      c.advance = pen + spacing;
      cells.push_back(c);
      k = c.last;
    }
    colW = size / 2;
    for (const Cell& c : cells) colW = std::max({colW, c.x1 - c.x0, c.advance});
    for (size_t k = 0; k < cells.size(); ++k) {
      const Cell& c = cells[k];
      const double left = (colW - (c.x1 - c.x0)) / 2 - c.x0;
      for (size_t o = c.first; o < c.last; ++o) {
        const size_t i = order[o];
        L.x[i] = left + rx[i];
        L.y[i] = static_cast<double>(k) * L.step + offsetY(i);
      }
    }
    lines = cells.size();
    L.total = static_cast<double>(lines) * L.step;
  }
  bool ink = false;
  for (size_t i = 0; i < n; ++i) {
    const Box& b = L.box[i];
    if (!b.ink()) continue;
    const double x0 = b.x0 + L.x[i], x1 = b.x1 + L.x[i], y0 = b.y0 + L.y[i], y1 = b.y1 + L.y[i];
    if (!ink) {
      L.minX = x0, L.maxX = x1, L.minY = y0, L.maxY = y1;
      ink = true;
    } else {
      L.minX = std::min(L.minX, x0), L.maxX = std::max(L.maxX, x1);
      L.minY = std::min(L.minY, y0), L.maxY = std::max(L.maxY, y1);
    }
  }
  const double pad = L.pad;
  if (!ink) {
    L.minX = 0, L.maxX = L.total, L.minY = -L.ascent, L.maxY = -L.descent;
    L.inset = pad;
  } else {
    L.inset = (!request.stacked && L.minX < 0) ? pad - L.minX : pad;
  }
  L.originX = request.stacked ? pad : L.inset;

  const double lineHeight = static_cast<double>(L.ascent) - L.descent;
  if (!request.stacked) {
    L.lineW = pixelCount(std::max(L.maxX, L.total) + L.inset + pad);
    L.lineH = pixelCount(lineHeight + 2 * pad);
  } else {
    L.lineW = pixelCount(colW + 2 * pad);
    L.lineH = pixelCount(lineHeight + static_cast<double>(lines - 1) * L.step + 2 * pad);
  }
  const long long stripW = std::max<long long>(L.lineW, kMinStripSide);
  const long long stripH = std::max<long long>(L.lineH, kMinStripSide);
  if (L.lineW > kStripTextureWidth) {
    const long long seg = kStripTextureWidth - 8 - 2LL * L.pad;
    L.texH = foldedBandHeight(stripH) * ((stripW + seg - 1) / seg);
  } else {
    L.texH = stripH;
  }
  if (L.texH <= kMaxStripTextureHeight) {
    L.stripW = static_cast<int>(stripW);
    L.stripH = static_cast<int>(stripH);
  }
  return L;
}

bool fits(const Layout& L) { return L.texH <= kMaxStripTextureHeight; }

// Overlapping glyphs of a multi-channel strip: per texel, all four channels of the glyph
// whose true distance is larger (the union's, as far as one glyph decides it).
void mergeMultiRow(Strip& s, long long x, int y, const uint16_t* texels, int count) {
  const long long c0 = std::max<long long>(x, 0), c1 = std::min<long long>(x + count, s.stripW);
  for (long long c = c0; c < c1; ++c) {
    uint16_t* dst = s.multi.data() + (static_cast<size_t>(y) * s.texW + static_cast<size_t>(c)) * 4;
    const uint16_t* src = texels + (c - x) * 4;
    if (src[3] > dst[3]) std::memcpy(dst, src, 4 * sizeof(uint16_t));
  }
}

long long floorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Glyph fields are merged in line order, so that the texture is written band after band
// while it is in the cache. Each distinct glyph's field is computed once, only where some
// occurrence lands on the canvas, and kept while later occurrences need it and the kept
// fields fit their budget (past it, the one needed last is dropped and made again when
// its turn comes). The fields of the next run of occurrences are computed on all cores
// together; merging is a per-texel maximum, so their order does not matter.
void renderGlyphs(const Line& line, const Layout& L, Strip& s) {
  struct Placed {
    size_t font = 0;
    int glyph = 0;
    TileWindow window{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    std::vector<size_t> uses;  // indices into `occurrences`, ascending
    size_t nextUse = 0;        // first entry of `uses` not merged yet
    std::optional<GlyphField> field;  // set (empty in a multi-channel strip) while kept
    MultiField multiField;
  };
  struct Occurrence {
    size_t placed;
    long long penX, penY;
  };
  std::vector<Placed> placed;
  std::vector<Occurrence> occurrences;
  {
    std::map<std::pair<size_t, int>, size_t> index;
    for (size_t i = 0; i < line.glyphs.size(); ++i) {
      const LineGlyph& g = line.glyphs[i];
      const Box& b = L.box[i];
      if (!b.ink()) continue;  // no outline (a space): nothing to draw
      // The tile's texels that land on the canvas at this occurrence.
      const long long left = penX(L, i) + b.x0 - L.pad, top = penY(L, i) + b.y0 - L.pad;
      const long long tileW = static_cast<long long>(b.x1) - b.x0 + 2LL * L.pad;
      const long long tileH = static_cast<long long>(b.y1) - b.y0 + 2LL * L.pad;
      const long long x0 = std::max(0LL, -left), x1 = std::min(tileW, s.stripW - left);
      const long long y0 = std::max(0LL, -top), y1 = std::min<long long>(tileH, L.stripH - top);
      if (x0 >= x1 || y0 >= y1) continue;
      auto [it, fresh] = index.try_emplace({g.font, g.glyph}, placed.size());
      if (fresh) {
        placed.emplace_back();
        placed.back().font = g.font;
        placed.back().glyph = g.glyph;
      }
      Placed& p = placed[it->second];
      p.uses.push_back(occurrences.size());
      occurrences.push_back({it->second, penX(L, i), penY(L, i)});
      // x0 and y0 lie inside the tile, x1 and y1 within the canvas: all fit an int.
      p.window.x0 = std::min(p.window.x0, static_cast<int>(x0));
      p.window.y0 = std::min(p.window.y0, static_cast<int>(y0));
      p.window.x1 = std::max(p.window.x1, static_cast<int>(x1));
      p.window.y1 = std::max(p.window.y1, static_cast<int>(y1));
    }
  }

  const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), kMaxBuildThreads));
  size_t keptBytes = 0;
  std::vector<size_t> missing;
  for (size_t first = 0; first < occurrences.size();) {
    // The next run: as many occurrences as take at most kGlyphsPerRun fields to be made.
    missing.clear();
    size_t end = first;
    for (; end < occurrences.size(); ++end) {
      Placed& p = placed[occurrences[end].placed];
      if (p.field) continue;
      if (missing.size() == kGlyphsPerRun) break;
      p.field.emplace();  // claimed: computed below
      missing.push_back(occurrences[end].placed);
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k = next++; k < missing.size(); k = next++) {
        Placed& p = placed[missing[k]];
        const stbtt_fontinfo& info = line.fonts[p.font]->info;
        if (s.multiChannel)
          p.multiField = glyphMultiChannelField(info, p.glyph, L.scale[p.font], L.pad, p.window);
        else
          *p.field = glyphDistanceField(info, p.glyph, L.scale[p.font], L.pad, p.window);
      }
    };
    const size_t helpers = std::min<size_t>(cores - 1, missing.size() / kGlyphsPerHelper);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    const auto bytesOf = [](const Placed& p) {
      return p.field->pixels.size() + p.multiField.texels.size() * sizeof(uint16_t);
    };
    const auto drop = [&](Placed& p) {
      keptBytes -= bytesOf(p);
      p.field.reset();
      p.multiField = MultiField();
    };
    for (size_t k : missing) keptBytes += bytesOf(placed[k]);

    for (size_t o = first; o < end; ++o) {
      const Occurrence& at = occurrences[o];
      Placed& p = placed[at.placed];
      const GlyphField& f = *p.field;
      for (int ty = 0; ty < f.height; ++ty) {
        const long long cy = at.penY + f.y0 + ty;
        if (cy < 0 || cy >= L.stripH) continue;  // the blank rows under a band stay blank
        mergeCanvasRow(s, static_cast<int>(at.penX + f.x0), static_cast<int>(cy),
                       f.pixels.data() + static_cast<size_t>(ty) * f.width, f.width);
      }
      const MultiField& m = p.multiField;
      for (int ty = 0; ty < m.height; ++ty) {
        const long long cy = at.penY + m.y0 + ty;
        if (cy < 0 || cy >= L.stripH) continue;
        mergeMultiRow(s, at.penX + m.x0, static_cast<int>(cy),
                      m.texels.data() + static_cast<size_t>(ty) * m.width * 4, m.width);
      }
      if (++p.nextUse == p.uses.size()) drop(p);
    }
    first = end;
    // Over budget: drop the fields needed last until the rest fits.
    while (keptBytes > kKeptFieldBytes) {
      Placed* latest = nullptr;
      for (Placed& p : placed)
        if (p.field && (!latest || p.uses[p.nextUse] > latest->uses[latest->nextUse])) latest = &p;
      if (!latest) break;
      drop(*latest);
    }
  }
}

// Each glyph's ink box along the line (the columns, or the rows of stacked letters),
// exactly where renderGlyphs places it, clipped to the canvas; then sorted and merged.
void recordRuns(const Line& line, const Layout& L, bool stacked, Strip& s) {
  s.runsDown = stacked;
  const long long extent = stacked ? L.stripH : s.stripW;
  std::vector<Strip::Run>& runs = s.runs;
  for (size_t i = 0; i < line.glyphs.size(); ++i) {
    const Box& b = L.box[i];
    if (!b.ink()) continue;
    long long first, end;
    if (stacked) {
      first = penY(L, i) + b.y0, end = penY(L, i) + b.y1;
    } else {
      first = penX(L, i) + b.x0, end = penX(L, i) + b.x1;
    }
    first = std::max(first, 0LL), end = std::min(end, extent);
    if (first < end) runs.push_back({static_cast<int32_t>(first), static_cast<int32_t>(end)});
  }
  std::sort(runs.begin(), runs.end(),
            [](const Strip::Run& a, const Strip::Run& b) { return a.begin < b.begin; });
  size_t n = 0;
  for (const Strip::Run& r : runs) {
    if (n > 0 && r.begin - runs[n - 1].end < Strip::kRunGap)
      runs[n - 1].end = std::max(runs[n - 1].end, r.end);
    else
      runs[n++] = r;
  }
  runs.resize(n);
}

float requestedSize(const StripRequest& request) {
  return std::isnan(request.size) ? kMinStripSize : std::clamp(request.size, kMinStripSize, kMaxStripSize);
}

// The layout at the request's size, or at the multi-channel size when the request is
// magnified and the line fits one texture row there.
Layout firstLayout(const Line& line, const StripRequest& request, float letterSpacing, bool& multiChannel) {
  const float requested = requestedSize(request);
  const float multiSize = requested * kMultiChannelSizeRatio;
  if (request.magnified && multiSize >= kMinMultiChannelSize) {
    Layout L = layoutAt(line, multiSize, request, letterSpacing);
    multiChannel = fits(L) && L.lineW <= kStripTextureWidth;
    if (multiChannel) return L;
  }
  multiChannel = false;
  return layoutAt(line, requested, request, letterSpacing);
}

// Far outside anything a host sends (-0.3 to 2); the bound keeps positions finite, and a
// spacing that is not a number draws the line unspaced.
float requestedSpacing(const StripRequest& request) {
  return std::isfinite(request.letterSpacing)
             ? std::clamp(request.letterSpacing, -kMaxLetterSpacing, kMaxLetterSpacing)
             : 0.0f;
}

std::shared_ptr<const Strip> build(const Catalogue& catalogue, const StripRequest& request) {
  auto strip = std::make_shared<Strip>();
  strip->hash = requestHash(request);
  const std::optional<ResolvedFont> resolved = resolveFont(catalogue, request.family, request.style);
  if (!resolved) return strip;

  const float requested = requestedSize(request);
  const float letterSpacing = requestedSpacing(request);
  const Line line = prepareLine(catalogue, resolved->font, lineCodePoints(request.text));

  Strip& s = *strip;
  Layout L = firstLayout(line, request, letterSpacing, s.multiChannel);
  if (!fits(L)) {
    // Too tall for a texture: the largest whole size that fits (the texture height grows
    // with the size).
    Layout smallest = layoutAt(line, kMinStripSize, request, letterSpacing);
    if (!fits(smallest)) return strip;
    int lo = static_cast<int>(kMinStripSize), hi = static_cast<int>(std::ceil(requested));
    L = std::move(smallest);
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      Layout m = layoutAt(line, static_cast<float>(mid), request, letterSpacing);
      if (fits(m)) {
        lo = mid;
        L = std::move(m);
      } else {
        hi = mid;
      }
    }
  }

  s.fontName = resolved->familyName + " " + resolved->styleName;
  s.stripW = L.stripW;
  s.stripH = L.stripH;
  s.pad = static_cast<float>(L.pad);
  s.size = L.size;
  s.ascent = L.ascent;
  s.descent = L.descent;
  s.baseline = s.pad + s.ascent;
  s.advance = static_cast<float>(L.total);
  s.inset = static_cast<float>(L.inset);
  if (!request.stacked) {
    s.glyphX.reserve(L.pen.size() + 1);
    for (double x : L.pen) s.glyphX.push_back(static_cast<float>(x));
    s.glyphX.push_back(static_cast<float>(L.total));
  }
  s.ink = {static_cast<float>(L.minX + L.inset), static_cast<float>(L.maxX + L.inset),
           static_cast<float>(L.minY + s.baseline), static_cast<float>(L.maxY + s.baseline)};
  if (s.multiChannel) {
    s.channelRange = kMultiChannelRange;
    s.texW = s.seg = s.stripW;
    s.texH = s.stripH;
    s.multi.assign(static_cast<size_t>(s.texW) * static_cast<size_t>(s.texH) * 4, 0);
  } else {
    layoutStripTexture(s, static_cast<int>(L.lineW));
  }

  recordRuns(line, L, request.stacked, s);
  renderGlyphs(line, L, s);
  s.ok = true;
  return strip;
}

}  // namespace

void layoutStripTexture(Strip& s, int lineWidth) {
  if (lineWidth > kStripTextureWidth) {
    const int pad = static_cast<int>(s.pad);
    s.texW = kStripTextureWidth;
    s.margin = pad + 4;
    s.seg = kStripTextureWidth - 8 - 2 * pad;
    s.rows = (s.stripW + s.seg - 1) / s.seg;
    s.stripH = static_cast<int>(foldedBandHeight(s.stripH));
    s.texH = s.stripH * s.rows;
  } else {
    s.texW = s.stripW;
    s.texH = s.stripH;
    s.seg = s.stripW;
    s.rows = 1;
    s.margin = 0;
  }
  const size_t bytes = static_cast<size_t>(s.texW) * static_cast<size_t>(s.texH);
  std::vector<uint8_t> pixels;
  pixels.reserve(bytes);
  // A long line's texture is tens of MiB that are touched once: on a small page per
  // fault, touching costs more than the whole build.
  if (bytes >= kLargeTextureBytes) platform::preferLargePages(pixels.data(), bytes);
  pixels.resize(bytes);
  s.pixels = std::move(pixels);
}

void mergeCanvasRow(Strip& s, int x, int y, const uint8_t* texels, int count) {
  if (y < 0 || y >= s.stripH || count <= 0 || s.seg <= 0) return;
  const long long c0 = std::max<long long>(x, 0);
  const long long c1 = std::min<long long>(static_cast<long long>(x) + count, s.stripW);
  if (c0 >= c1) return;
  // Band r stores canvas columns [r * seg - margin, r * seg - margin + texW).
  const long long rFirst = std::max<long long>(floorDiv(c0 + s.margin - s.texW, s.seg) + 1, 0);
  const long long rLast = std::min<long long>(floorDiv(c1 - 1 + s.margin, s.seg), s.rows - 1);
  for (long long r = rFirst; r <= rLast; ++r) {
    const long long left = r * s.seg - s.margin;
    const long long a = std::max(c0, left), b = std::min(c1, left + s.texW);
    uint8_t* dst = s.pixels.data() + (static_cast<size_t>(r) * s.stripH + y) * s.texW + (a - left);
    const uint8_t* src = texels + (a - x);
    // Every texel of every tile passes here: 16 at a time through local copies, which a
    // compiler turns into one vector maximum whatever its optimisation level.
    const long long n = b - a;
    long long i = 0;
    for (; i + 16 <= n; i += 16) {
      uint8_t d[16], v[16];
      std::memcpy(d, dst + i, 16);
      std::memcpy(v, src + i, 16);
      for (int k = 0; k < 16; ++k) d[k] = d[k] < v[k] ? v[k] : d[k];
      std::memcpy(dst + i, d, 16);
    }
    for (; i < n; ++i) dst[i] = std::max(dst[i], src[i]);
  }
}

std::vector<PlacedGlyph> placeGlyphs(const Catalogue& catalogue, const StripRequest& request) {
  std::lock_guard<std::mutex> lock(buildMutex);
  std::vector<PlacedGlyph> placed;
  const std::optional<ResolvedFont> resolved = resolveFont(catalogue, request.family, request.style);
  if (!resolved) return placed;
  const Line line = prepareLine(catalogue, resolved->font, lineCodePoints(request.text));
  bool multiChannel = false;
  const Layout L = firstLayout(line, request, requestedSpacing(request), multiChannel);
  for (size_t i = 0; i < line.glyphs.size(); ++i) {
    const LineGlyph& g = line.glyphs[i];
    placed.push_back({line.fonts[g.font], g.glyph, g.cluster, L.x[i], L.y[i]});
  }
  return placed;
}

std::shared_ptr<const Strip> buildStrip(const Catalogue& catalogue, const StripRequest& request) {
  std::lock_guard<std::mutex> lock(buildMutex);
  return build(catalogue, request);
}

std::shared_ptr<const Strip> buildStrip(const StripRequest& request) {
  // The catalogue scan may run here, under the lock, when no plug-in has asked first.
  std::lock_guard<std::mutex> lock(buildMutex);
  return build(families(), request);
}

}  // namespace kes::fonts
