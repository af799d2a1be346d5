#include "scroller/layout.h"

#include <algorithm>
#include <cmath>

#include "text/strip.h"

namespace kes {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kNoTextLineHeight = 1.0f;
// Plate margins around the text, in text line heights.
constexpr double kPlateMarginX = 0.3, kPlateMarginY = 0.24;
// Rows past this many lie beyond the output at the range's smallest row pitch, unless the
// line sits a hundred outputs away; below it every row number is exact in single precision.
constexpr double kMostRows = double(1 << 20);

struct Extents {
  bool spinning, vertical;
  double c, s;

  double along(double w, double h) const {
    if (spinning) return std::hypot(w, h);
    return vertical ? w * s + h * c : w * c + h * s;
  }
  double across(double w, double h) const {
    if (spinning) return std::hypot(w, h);
    return vertical ? w * c + h * s : w * s + h * c;
  }
};

Extents extentsFor(const Settings& s) {
  const double rotation = double(s.contentRotation) * kPi / 180.0;
  return {std::fabs(double(s.contentSpin)) > 1e-4, s.direction == kUp || s.direction == kDown,
          std::fabs(std::cos(rotation)), std::fabs(std::sin(rotation))};
}

bool plateBlend(int shaderBlend) { return shaderBlend == 2 || shaderBlend == 3; }

// Neighbouring periods and rows a pixel must visit for the text to be drawn whole. The
// text fits its slot except in the plate blends, where the slot follows the plate while
// the letters keep their size; only when its ink leaves the slot does it count, so every
// scene whose items fit keeps the one-slot look-up.
std::array<float, 2> textSpill(const Settings& s, const Layout& L, const fonts::Strip* strip) {
  // Copies are drawn whole whatever their size; only the lines have slots.
  if (!L.textShown || !strip || s.direction > kDown) return {0, 0};
  const Extents ex = extentsFor(s);
  const double w = L.textWidth, h = L.textHeight;
  // Float sizes against the double layout: overlaps below this are not ink.
  constexpr double kSlack = 1e-4;
  const double inkAlong = ex.along(w, h) / 2, inkAcross = ex.across(w, h) / 2;
  const bool leavesPeriod = L.textCentre - inkAlong < -kSlack ||
                            L.textCentre + inkAlong > L.period + kSlack;
  const bool leavesRow = inkAcross > L.rowPitch / 2 + kSlack;
  if (!leavesPeriod && !leavesRow) return {0, 0};
  // Once it spills, the distance-field margin around the ink counts as well.
  const double margin = 2.0 * strip->pad / L.lineHeight * s.textScale;
  const double along = ex.along(w + margin, h + margin) / 2;
  const double across = ex.across(w + margin, h + margin) / 2;
  double periods = 0, rows = 0;
  if (leavesPeriod)
    periods = std::max({std::ceil((along - L.textCentre) / L.period),
                        std::ceil((L.textCentre + along) / L.period) - 1.0, 1.0});
  if (leavesRow) rows = std::max(std::ceil(across / L.rowPitch - 0.5), 1.0);
  // The letters are at most 1 / "Image Scale" times the plate, about 11 slots each way at
  // its floor of 0.05; a host's value outside the range must not cost a frame.
  constexpr double kMostSlots = 12;
  const auto bounded = [](double n) { return float(n <= kMostSlots ? n : kMostSlots); };
  return {bounded(periods), bounded(rows)};
}

}  // namespace

bool textWanted(const Settings& s) { return s.source == kSourceText || s.blend != kBlendOff; }
bool pictureWanted(const Settings& s) { return s.source == kSourceImage || s.blend != kBlendOff; }

float stripSizeFor(double textHeightPx, bool stacked, size_t codePoints) {
  float size = textHeightPx <= 110 ? 96.0f : textHeightPx <= 170 ? 128.0f
               : textHeightPx <= 260 ? 192.0f : 256.0f;
  if (stacked) {
    // A stacked strip is one letter per line; the texture is at most 4096 pixels high.
    const double n = double(std::max<size_t>(codePoints, 1));
    const double limit = 4096.0 / (1.25 * n + 0.6);
    if (size > limit) size = float(std::max(limit, 24.0));
  }
  return size;
}

bool stripMagnified(double textHeightPx, double lineHeightEm) {
  constexpr double kLargestStrip = 256.0;
  // Before any strip: as tall as lines of common fonts get.
  constexpr double kUnknownLineEm = 1.5;
  const double em = lineHeightEm > 0 && std::isfinite(lineHeightEm) ? lineHeightEm : kUnknownLineEm;
  return textHeightPx > em * kLargestStrip;
}

float padRatioFor(float outline) {
  // An outline must stay inside the field's reach, or texels no glyph reaches would count
  // as outline. Steps for line heights up to ~1.3 em; the shader stops any wider one.
  if (!(outline > 0.18f)) return kDefaultPadRatio;
  return outline <= 0.24f ? 0.32f : 0.45f;
}

Layout planFrame(const Settings& s, bool stripTexture, const fonts::Strip* strip,
                 bool textEmpty, const PictureSource& picture, int outputWidth,
                 int outputHeight) {
  Layout L;
  const bool wantText = textWanted(s), wantPicture = pictureWanted(s);
  const bool havePicture = picture.videoIsPicture || picture.imageTexture;
  L.textAvailable = wantText && stripTexture && strip && !textEmpty;
  if (L.textAvailable) {
    L.pictureAvailable = wantPicture && havePicture;
  } else {
    if (!wantPicture || !havePicture) return L;
    L.pictureAvailable = true;
  }
  L.draws = true;

  double inkW = 0, inkH = 0;
  if (L.textAvailable) {
    L.lineHeight = std::max(strip->ascent - strip->descent, 1.0f);
    inkW = std::max(double(strip->ink[1]) - strip->ink[0], 0.0) / L.lineHeight;
    inkH = std::max(double(strip->ink[3]) - strip->ink[2], 0.0) / L.lineHeight;
  } else {
    L.lineHeight = kNoTextLineHeight;
  }
  double aspect = picture.imageAspect;
  if (picture.videoIsPicture)
    aspect = picture.videoHeight != 0 ? double(picture.videoWidth) / picture.videoHeight : 1.0;

  const double textW = inkW * s.textScale, textH = inkH * s.textScale;
  const double picW = aspect * s.imageScale, picH = s.imageScale;
  L.textWidth = float(textW);
  L.textHeight = float(textH);
  L.pictureWidth = float(picW);
  L.pictureHeight = float(picH);
  L.shaderBlend = std::max(s.blend - 1, 0);

  const bool alternateOrImage = s.blend == kBlendAlternate || s.source == kSourceImage;
  if (L.textAvailable) {
    L.textShown = true;
    L.pictureShown = L.pictureAvailable && alternateOrImage;
  } else {
    L.pictureShown = alternateOrImage;
  }
  if (!L.textShown && !L.pictureShown) L.pictureShown = L.pictureAvailable;

  double footW = textW, footH = textH;
  if (plateBlend(L.shaderBlend)) {
    footW = (kPlateMarginX * s.textScale + textW) * s.imageScale;
    footH = (kPlateMarginY * s.textScale + textH) * s.imageScale;
  }

  const Extents ex = extentsFor(s);
  const double tA = ex.along(footW, footH), pA = ex.along(picW, picH), g = s.gap;
  if (L.textShown && L.pictureShown) {
    L.textCentre = tA / 2;
    L.pictureCentre = tA + g + pA / 2;
    L.period = tA + pA + 2 * g;
  } else if (L.textShown) {
    L.textCentre = tA / 2;
    L.pictureCentre = 0;
    L.period = tA + g;
  } else {
    L.pictureCentre = pA / 2;
    L.textCentre = 0;
    L.period = pA + g;
  }
  L.period = std::max(L.period, 0.02);
  L.unitWidth = std::max(L.period - g, 0.01);

  const double rowHeight = std::max(L.pictureShown ? ex.across(picW, picH) : 0.0,
                                    L.textShown ? ex.across(footW, footH) : 0.0);
  L.rowPitch = std::max(rowHeight * (1.0 + s.repeatGap), 0.02);

  // At "Speed" 1 the content crosses a quarter of the output width per second.
  const double unitPx = double(outputHeight) * s.scale;
  L.speed = double(outputWidth) * 0.25 * s.speed;
  if (unitPx > 1) L.speed /= unitPx;
  return L;
}

void advance(Motion& m, const Layout& layout, const Settings& s, double dt) {
  // A host may send any finite value; one absurd step must not freeze the show.
  const double scroll = std::fmod(m.scrollOffset + layout.speed * dt, layout.period);
  if (std::isfinite(scroll)) m.scrollOffset = scroll;
  const double step = double(s.speed) * dt * 0.11;
  const double bx = std::fmod(m.bouncePhaseX + step, 1.0);
  const double by = std::fmod(m.bouncePhaseY + 1.37 * step, 1.0);
  if (std::isfinite(bx) && std::isfinite(by)) {
    m.bouncePhaseX = bx;
    m.bouncePhaseY = by;
  }
  const double spin = std::fmod(m.spinAngle + double(s.contentSpin) * dt, 360.0);
  if (std::isfinite(spin)) m.spinAngle = spin;
}

Uniforms makeUniforms(const Settings& s, const Layout& L, const fonts::Strip* strip,
                      const PictureSource& picture, const Motion& m) {
  Uniforms u;
  const bool video = picture.videoIsPicture;
  // Never past the texture's edge, even when a host reports a used size beyond it.
  u.vidUV = {video ? std::min(picture.videoMaxU, 1.0f) : 1.0f,
             video ? std::min(picture.videoMaxV, 1.0f) : 1.0f};
  double aspect = picture.imageAspect;
  if (video) aspect = picture.videoHeight != 0 ? double(picture.videoWidth) / picture.videoHeight : 1.0;
  u.imgInfo = {L.pictureAvailable ? 1.0f : 0.0f, float(std::max(aspect, 0.01)),
               video ? picture.videoHeight : float(std::max(picture.imageHeight, 1)),
               video ? 1.0f : 0.0f};
  if (L.textAvailable && strip) u.ink = {strip->ink[0], strip->ink[2], strip->ink[1], strip->ink[3]};
  u.itemT = {L.textWidth, L.textHeight, float(L.textCentre), L.textShown ? 1.0f : 0.0f};
  // The picture item keeps its aspect width in every blend; the plate scale is .y.
  u.itemI = {L.pictureWidth, s.imageScale, float(L.pictureCentre), L.pictureShown ? 1.0f : 0.0f};
  const double rows = s.repeat > 1.0 ? std::min(s.repeat, kMostRows) : 1.0;
  u.mode = {float(L.shaderBlend), float(s.direction), float(rows), s.alternateRows ? 1.0f : 0.0f};
  u.line = {float(L.period), float(m.scrollOffset), float(L.rowPitch), s.scale};
  const double itemAngle = (double(s.contentRotation) + m.spinAngle) * kPi / 180.0;
  u.rot = {float(double(s.rotation) * kPi / 180.0), float(itemAngle), s.positionX, s.positionY};
  u.bounce = {float(m.bouncePhaseX), float(m.bouncePhaseY), float(std::clamp(s.repeat, 1.0, 16.0)),
              s.fitDirection ? 1.0f : 0.0f};
  u.textCol = s.textColor;
  u.outCol = s.outlineColor;
  u.look = {s.outline * L.lineHeight, L.lineHeight, s.textScale, float(L.unitWidth)};
  const bool spinning = std::fabs(double(s.contentSpin)) > 1e-4;
  const bool wide = s.outline > 0 || spinning;
  u.reach = {s.gap < 0.06f || wide ? 1.0f : 0.0f, s.repeatGap < 0.06f || wide ? 1.0f : 0.0f};
  const std::array<float, 2> spill = textSpill(s, L, L.textAvailable ? strip : nullptr);
  u.reach = {std::max(u.reach[0], spill[0]), std::max(u.reach[1], spill[1])};
  return u;
}

}  // namespace kes
