// The scroller's frame arithmetic without GL: from the parameter values, the strip on
// screen and the picture to what can be shown, the layout of one period of the endless
// line, the animation step and every uniform of the scroll shader. The render hook only
// reads parameters, runs this and uploads the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kes {

namespace fonts {
struct Strip;
}

// Option values as the host stores them.
enum SourceOption : int { kSourceText = 0, kSourceImage = 1 };
enum BlendOption : int { kBlendOff = 0, kBlendAlternate, kBlendImageInText, kBlendTextOverImage,
                         kBlendCutOut };
enum DirectionOption : int { kLeft = 0, kRight, kUp, kDown, kBounce, kSingle };

// The parameter values a frame uses, already read (options as indices, booleans decided).
struct Settings {
  int source = kSourceText;
  int blend = kBlendOff;
  bool useVideo = false;  // effect build: "Use Video" is "As Image"
  float scale = 0.2f;
  float positionX = 0.5f, positionY = 0.5f;
  int direction = kLeft;
  float speed = 1.0f;
  float rotation = 0.0f;
  float gap = 0.3f;
  float textScale = 1.0f;
  float imageScale = 1.0f;
  float contentRotation = 0.0f;
  float contentSpin = 0.0f;
  double repeat = 1;  // rounded to a whole number, not clamped
  float repeatGap = 0.2f;
  bool alternateRows = false;
  std::array<float, 4> textColor{1, 1, 1, 1};
  float outline = 0.0f;
  std::array<float, 4> outlineColor{0, 0, 0, 1};
  bool fitDirection = true;
};

bool textWanted(const Settings& s);
bool pictureWanted(const Settings& s);

// Strip size in pixels per em for an on-screen text height, and the stacked-letter limit
// that keeps a stacked strip within the texture height.
float stripSizeFor(double textHeightPx, bool stacked, size_t codePoints);
// Whether a text height on screen asks for a magnified strip: taller than the line of
// the largest strip, so that every text drawn at or below its strip's line height keeps
// the one-byte field. `lineHeightEm` is the font's line height in ems (that of the strip
// on screen, 0 before the first).
bool stripMagnified(double textHeightPx, double lineHeightEm);
// Distance-field pad (fraction of the size) for an "Outline" width in line heights: wide
// outlines get a wider field, in a few fixed steps so the strip is rebuilt only when a
// step changes.
float padRatioFor(float outline);
constexpr float kDefaultPadRatio = 0.22f;

// What the picture source offers this frame.
struct PictureSource {
  bool videoIsPicture = false;  // effect build with the input video as the picture
  float videoWidth = 0, videoHeight = 0;
  float videoMaxU = 1, videoMaxV = 1;  // used part of the input texture
  bool imageTexture = false;           // the image asset shows a texture
  float imageAspect = 1.0f;
  int imageHeight = 0;
};

// Uniform values in the order they are set.
struct Uniforms {
  std::array<float, 2> vidUV{};
  std::array<float, 4> imgInfo{}, ink{}, itemT{}, itemI{}, mode{}, line{}, rot{}, bounce{},
      textCol{}, outCol{}, look{};
  std::array<float, 2> reach{};
};

// Scroll, bounce and spin; persists across frames.
struct Motion {
  double scrollOffset = 0.0;  // units, 0 ... period
  double bouncePhaseX = 0.2;
  double bouncePhaseY = 0.6;
  double spinAngle = 0.0;  // degrees, -360 ... 360

  void reset() { scrollOffset = bouncePhaseX = bouncePhaseY = spinAngle = 0.0; }
};

// The frame's layout: what is shown and one period of the line, in units.
struct Layout {
  bool draws = false;
  bool textAvailable = false, pictureAvailable = false;
  bool textShown = false, pictureShown = false;
  int shaderBlend = 0;
  float lineHeight = 1;
  float textWidth = 0, textHeight = 0, pictureWidth = 0, pictureHeight = 0;
  double period = 0.02, textCentre = 0, pictureCentre = 0, unitWidth = 0.01, rowPitch = 0.02;
  double speed = 0;  // units per second
};

// `strip` is the strip on screen (null or ignored when no strip texture); `textEmpty`
// tells whether the "Text" string is empty.
Layout planFrame(const Settings& s, bool stripTexture, const fonts::Strip* strip,
                 bool textEmpty, const PictureSource& picture, int outputWidth,
                 int outputHeight);

// One step of the animation; a step that would leave a value not finite is skipped.
void advance(Motion& motion, const Layout& layout, const Settings& s, double dt);

Uniforms makeUniforms(const Settings& s, const Layout& layout, const fonts::Strip* strip,
                      const PictureSource& picture, const Motion& motion);

}  // namespace kes
