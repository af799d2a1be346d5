// The scroll shaders. The full-screen program runs the whole layout per fragment from the
// uniforms the render hook sets, over the areas to fill; it is the reference look and draws
// scenes whose cut pieces would pass their bound. The item programs draw the pieces cut on
// the CPU, one item per fragment, each built with one frame's blend, outline, picture and
// strip kind fixed. Colours are premultiplied throughout.
#include "scroller/wordloop_shader.h"

#include <algorithm>

namespace kes {

// Vertex stage of the full-screen program. It passes each corner's UV, and flat passes its area's
// pixel size and aIdx, so a fragment knows where it lies within its area. vScreen maps clip space
// -1..1 to 0..1. vTurn carries cos and sin of the negated uRot.y and uRot.x. The fragment stage
// builds its two inverse rotation matrices from these: Ri undoes the item angle and Rp the pattern
// angle.
const char* const kWordloopVertexSource = R"(#version 410 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec2 aSize;
layout(location = 3) in float aIdx;
out vec2 vUV;
flat out vec2 vSize;
flat out float vIdx;
out vec2 vScreen;
// The two rotations are the same for every pixel: turned once per vertex, not per pixel.
uniform vec4 uRot;
flat out vec4 vTurn;
void main() {
  vTurn = vec4(cos(-uRot.y), sin(-uRot.y), cos(-uRot.x), sin(-uRot.x));
  gl_Position = vec4(aPos, 0.0, 1.0);
  vUV = aUV;
  vSize = aSize;
  vIdx = aIdx;
  vScreen = aPos * 0.5 + 0.5;
}
)";

// Shared by the family's shaders.
const char* const kKesPrelude = R"(
const float PI = 3.14159265358979;
const float TAU = 6.28318530717959;
mat2 kesRot(float a) {
  float c = cos(a), s = sin(a);
  return mat2(c, s, -s, c);
}
vec3 kesHsv2rgb(vec3 c) {
  vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}
float kesHash(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}
float kesHash1(float n) { return fract(sin(n * 91.3458) * 47453.5453); }
float kesLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
// The item programs draw pieces cut at the folds of a folded strip, each naming its band;
// the full-screen program finds the band from the position.
#ifdef KES_PIECE_BAND
float kesBand = 0.0;
#endif
float kesTextRawLod(sampler2D t, vec4 i0, vec4 i1, vec2 p, float lod) {
  if (p.x < 0.0 || p.y < 0.0 || p.x >= i0.x || p.y >= i0.y) return 0.0;
#ifdef KES_PIECE_BAND
  float row = kesBand;
#else
  float row = min(floor(p.x / i0.z), i0.w - 1.0);
#endif
  float lx = p.x - row * i0.z + i1.z;
  float ty = row * i0.y + p.y;
  return textureLod(t, vec2(lx / i1.x, ty / i1.y), lod).r;
}
// Within a tenth of a whole mip level that level is read alone: it looks the same and
// costs one level's fetches instead of two.
float kesTextLod(float spx) {
  float lod = clamp(log2(max(spx, 1.0)), 0.0, 5.0);
  float whole = floor(lod + 0.5);
  return abs(lod - whole) <= 0.1 ? whole : lod;
}
// A program built for one kind of strip has the kind compiled in (see the item programs);
// otherwise the strip's layout tells.
#ifndef KES_MULTI_STRIP
#define KES_MULTI_STRIP(i1) ((i1).z < 0.0)
#endif
float kesTextRaw(sampler2D t, vec4 i0, vec4 i1, vec2 p) { return kesTextRawLod(t, i0, i1, p, 0.0); }
// A multi-channel strip (i1.z < 0, its channel range -i1.z) is read four texels at a
// time and mixed in float: a filtered fetch would round to 8 bits on some rasterisers,
// and a magnified edge spans less than one such step. Returns the distance, in strip
// pixels, of the outline with its corners (the median near the edge, the true distance
// farther out, where channels of distant edges cross) and the true distance.
vec2 kesTextMulti(sampler2D t, vec4 i0, vec4 i1, vec2 p) {
  if (p.x < 0.0 || p.y < 0.0 || p.x >= i0.x || p.y >= i0.y) return vec2(-i1.w);
  vec2 q = p - 0.5;
  vec2 f = q - floor(q);
  ivec2 a = ivec2(floor(q));
  ivec2 hi = ivec2(i0.xy) - 1;
  vec4 t00 = texelFetch(t, clamp(a, ivec2(0), hi), 0);
  vec4 t10 = texelFetch(t, clamp(a + ivec2(1, 0), ivec2(0), hi), 0);
  vec4 t01 = texelFetch(t, clamp(a + ivec2(0, 1), ivec2(0), hi), 0);
  vec4 t11 = texelFetch(t, clamp(a + ivec2(1, 1), ivec2(0), hi), 0);
  vec4 v = (mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y) * 65535.0 - 32768.0) / 32768.0;
  float med = max(min(v.r, v.g), min(max(v.r, v.g), v.b)) * -i1.z;
  float tru = v.a * i1.w;
  return vec2(mix(med, tru, smoothstep(1.5, 2.5, abs(tru))), tru);
}
// Distance to the text's edge and the true distance (for the outline) at strip point p,
// in strip pixels; a one-byte strip is read at mip level lod.
vec2 kesTextDist(sampler2D t, vec4 i0, vec4 i1, vec2 p, float lod) {
  if (KES_MULTI_STRIP(i1)) return kesTextMulti(t, i0, i1, p);
  float s = kesTextRawLod(t, i0, i1, p, lod);
  float d = (s * 255.0 - 128.0) * i1.w / 128.0;
  return vec2(d);
}
float kesTextCov(float s, float spx, float pad, float soft) {
  float aa = max((spx * 0.75 + soft) * 0.5 / pad, 1e-4);
  return smoothstep(0.5 - aa, 0.5 + aa, s);
}
)";

// One item at its own position, shared by both fragment stages so that the look has one
// definition: `l` is the position in the item's turned box, in line heights of the area.
const char* const kWordloopItemSource = R"(
uniform sampler2D uText;
uniform vec4 uTI0;
uniform vec4 uTI1;
uniform sampler2D uImg;
uniform vec4 uImgInfo;
uniform vec2 uVidUV;
uniform vec4 uInk;
uniform vec4 uItemT;
uniform vec4 uItemI;
uniform vec4 uMode;
uniform vec4 uLine;
uniform vec4 uRot;
uniform vec4 uBounce;
uniform vec4 uTextCol;
uniform vec4 uOutCol;
uniform vec4 uLook;
uniform vec2 uReach;

// Choices that hold for a whole frame. The full-screen program reads them from the
// uniforms; an item program may be built with them fixed, so that it carries only its own
// code (a software rasteriser runs both sides of a branch).
#ifndef KES_BLEND
#define KES_BLEND int(uMode.x + 0.5)
#endif
#ifndef KES_OUTLINE
#define KES_OUTLINE (uLook.x > 0.0)
#endif
#ifndef KES_PICTURE
#define KES_PICTURE (uImgInfo.x > 0.5)
#endif
// The premultiplied colours, which the item programs take from their vertices.
#ifndef KES_TEXT_PM
#define KES_TEXT_PM pm(uTextCol)
#endif
#ifndef KES_OUT_PM
#define KES_OUT_PM pm(uOutCol)
#endif

vec4 pm(vec4 c) { return vec4(c.rgb * c.a, c.a); }
vec4 over(vec4 a, vec4 b) { return a + b * (1.0 - a.a); }

vec4 sampleImg(vec2 uv01, float lod) {
  if (uv01.x < 0.0 || uv01.y < 0.0 || uv01.x > 1.0 || uv01.y > 1.0) return vec4(0.0);
  vec2 t;
  if (uImgInfo.w > 0.5) {
    // The host's texture may be larger than its picture: stay half a texel inside the
    // used part so filtering never reaches what lies beyond it.
    vec2 halfTexel = 0.5 / vec2(max(textureSize(uImg, 0), ivec2(1)));
    t = clamp(uv01 * uVidUV, halfTexel, max(uVidUV - halfTexel, halfTexel));
  } else {
    t = vec2(uv01.x, 1.0 - uv01.y);
  }
  return textureLod(uImg, t, lod);
}

// What an area's line height H0 (pixels) fixes for its text, in strip pixels: the mip
// level, the edge's half width and the outline's width.
vec3 textLook(float H0) {
  float pad = uTI1.w;
  float spx = uLook.y / max(uLook.z * H0, 1e-3);
  float aa = clamp(spx * 0.7, 0.03, pad * 0.6);
  // Where no glyph's field reaches the value is -pad; an outline that wide would fill
  // the whole box, so it stops short of the reach.
  return vec3(kesTextLod(spx), aa, min(uLook.x, pad - aa));
}

// The text box's half size, and how far past it the field reaches, per half size.
vec2 textHalf() { return max(uItemT.xy * 0.5, vec2(1e-4)); }
vec2 textMargin() {
  return 1.0 + 2.0 * uTI1.w / max(vec2(uInk.z - uInk.x, uInk.w - uInk.y), vec2(1.0));
}

// Text and outline coverage at strip position sp, with an area's textLook.
vec2 textCoverage(vec2 sp, vec3 look) {
  vec2 d = kesTextDist(uText, uTI0, uTI1, sp, look.x);
  float aa = look.y;
  float c = smoothstep(-aa, aa, d.x);
  float o = c;
  if (KES_OUTLINE) {
    // The outline follows the true distance, whose corners are round: never inside the
    // text's own sharp ones.
    float ow = look.z;
    o = max(smoothstep(-ow - aa, -ow + aa, d.y), c);
  }
  return vec2(c, o);
}

// Text and outline coverage at item position l, given textHalf, textMargin and textLook.
vec2 textIn(vec2 l, vec2 hs, vec2 m, vec3 look) {
  vec2 tb = l / hs;
  if (abs(tb.x) > m.x || abs(tb.y) > m.y) return vec2(0.0);
  vec2 sp = vec2(mix(uInk.x, uInk.z, tb.x * 0.5 + 0.5), mix(uInk.w, uInk.y, tb.y * 0.5 + 0.5));
  return textCoverage(sp, look);
}
vec2 textAt(vec2 l, float H0) { return textIn(l, textHalf(), textMargin(), textLook(H0)); }

// How a picture covering a box of half size hs is scaled (1: it fills the box).
vec2 imageCover(vec2 hs, bool cover) {
  vec2 k = vec2(1.0);
  if (cover) {
    float ba = hs.x / max(hs.y, 1e-4);
    float ia = uImgInfo.y;
    k = ba > ia ? vec2(1.0, ia / ba) : vec2(ba / ia, 1.0);
  }
  return k;
}
float imageLod(vec2 hs, vec2 k, float H0) {
  return log2(max(1.0, uImgInfo.z * k.y / max(2.0 * hs.y * H0, 1.0)));
}
vec4 imageAtLod(vec2 l, vec2 hs, vec2 k, float lod) {
  if (abs(l.x) > hs.x || abs(l.y) > hs.y) return vec4(0.0);
  return sampleImg(l / hs * 0.5 * k + 0.5, lod);
}
vec4 imageAt(vec2 l, vec2 hs, bool cover, float H0) {
  vec2 k = imageCover(hs, cover);
  return imageAtLod(l, hs, k, imageLod(hs, k, H0));
}

vec4 textColour(vec2 co) {
  return KES_TEXT_PM * co.x + KES_OUT_PM * max(co.y - co.x, 0.0);
}

// A software rasteriser runs both sides of every branch, but a loop only as often as
// some pixel still needs it: work that depends on uniforms alone sits in loops that run
// once or not at all, so a frame pays only for what it shows.
int once(bool when) { return when ? 1 : 0; }

vec4 pictureItem(vec2 l, float H0) { return imageAt(l, uItemI.xy * 0.5, false, H0); }

// The box of the picture a text item shows: inside the letters, or the plate.
vec2 textPictureHalf() {
  vec2 hs = uItemT.xy * 0.5;
  if (KES_BLEND >= 2) hs = (hs + vec2(0.15, 0.12) * uLook.z) * max(uItemI.y, 0.1);
  return hs;
}

// A text item's colour from its coverage co and its picture im.
vec4 textBlend(vec2 co, vec4 im) {
  int blend = KES_BLEND;
  if (blend == 1) {
    if (!KES_PICTURE) im = KES_TEXT_PM;
    return im * co.x + KES_OUT_PM * max(co.y - co.x, 0.0);
  }
  if (blend == 3) return im * (1.0 - co.x);
  if (blend == 2) return over(textColour(co), im);
  return textColour(co);
}

vec4 textItem(vec2 l, float H0) {
  vec2 co = textAt(l, H0);
  vec4 im = vec4(0.0);
  for (int k = 0; k < once(KES_BLEND >= 1 && KES_PICTURE); ++k)
    im = imageAt(l, textPictureHalf(), true, H0);
  return textBlend(co, im);
}
)";

// Full-screen fragment stage: it evaluates the whole layout at pixel P, measured in the area's
// pixels, with H0 = uLine.w times the area height as the line height. A tall area is handled as a
// wide one: with uBounce.w set, a 100x200 area (200 > 125) has its UV swapped and is treated as
// 200x100. Below mode 4 it draws the endless rows; mode 4 and above draws up to 16 copies. Items
// are stacked front to back with over, and a pixel nothing reached is discarded. The reach tests
// compare squared distances to each box's corner radius, with 0.1% slack, so skipped items cannot
// have drawn anything.
const char* const kWordloopFragmentSource = R"(
in vec2 vUV;
flat in vec2 vSize;
flat in float vIdx;
in vec2 vScreen;
flat in vec4 vTurn;
out vec4 fragColor;

void main() {
  vec2 sz = max(vSize, vec2(1.0));
  vec2 uv = vUV;
  // A tall area is laid out as if it were wide, turned a quarter turn clockwise.
  if (uBounce.w > 0.5 && sz.y > sz.x * 1.25) {
    uv = vec2(1.0 - vUV.y, vUV.x);
    sz = sz.yx;
  }
  vec2 P = uv * sz;
  float H0 = uLine.w * sz.y;
  int mode = int(uMode.y + 0.5);
  mat2 Ri = mat2(vTurn.x, vTurn.y, -vTurn.y, vTurn.x);  // kesRot(-item angle)
  mat2 Rp = mat2(vTurn.z, vTurn.w, -vTurn.w, vTurn.z);  // kesRot(-pattern angle)
  vec4 acc = vec4(0.0);
  int showText = once(uItemT.w > 0.5);
  int showPicture = once(uItemI.w > 0.5 && uImgInfo.x > 0.5);
  // How far from its centre an item can draw anything: the text box with the field's
  // margin (or the plate), the picture's box. Beyond it an item adds nothing, and a
  // block of pixels that is beyond it everywhere skips the item.
  vec2 inkSize = max(vec2(uInk.z - uInk.x, uInk.w - uInk.y), vec2(1.0));
  vec2 textBox = max(uItemT.xy * 0.5, vec2(1e-4)) * (1.0 + 2.0 * uTI1.w / inkSize);
  if (int(uMode.x + 0.5) >= 2)
    textBox = max(textBox, (uItemT.xy * 0.5 + vec2(0.15, 0.12) * uLook.z) * max(uItemI.y, 0.1));
  float textReach = dot(textBox, textBox) * 1.001 + 1e-6;
  vec2 pictureBox = uItemI.xy * 0.5;
  float pictureReach = dot(pictureBox, pictureBox) * 1.001 + 1e-6;

  if (mode >= 4) {
    float uw = uLook.w;
    vec2 hsz = 0.5 * vec2(uw, max(uItemT.y * uItemT.w, uItemI.y * uItemI.w)) * H0;
    float rad = length(hsz);
    int N = int(uBounce.z + 0.5);
    vec2 rng = max(sz - 2.0 * rad, vec2(0.0));
    for (int c = 0; c < N && c < 16; ++c) {
      vec2 ctr;
      if (mode == 4) {
        vec2 ph = fract(uBounce.xy + vec2(float(c) / float(N), float(c) * 0.381966));
        ctr = rad + (1.0 - abs(2.0 * ph - 1.0)) * rng;
      } else {
        ctr = sz * uRot.zw +
              vec2((float(c) - 0.5 * float(N - 1)) * uLine.x * H0, 0.0) * Rp;
      }
      vec2 l = Rp * (P - ctr) / H0;
      vec4 u = vec4(0.0);
      vec2 lt = l - vec2(uItemT.z - 0.5 * uw, 0.0);
      for (int k = 0; k < showText * once(dot(lt, lt) <= textReach); ++k)
        u = over(u, textItem(Ri * lt, H0));
      vec2 lp = l - vec2(uItemI.z - 0.5 * uw, 0.0);
      for (int k = 0; k < showPicture * once(dot(lp, lp) <= pictureReach); ++k)
        u = over(u, pictureItem(Ri * lp, H0));
      acc = over(acc, u);
    }
  } else {
    vec2 q = Rp * (P - sz * uRot.zw) / H0;
    bool vertical = mode == 2 || mode == 3;
    float along = vertical ? -q.y : q.x;
    float across = vertical ? q.x : q.y;
    float rows = uMode.z, pitch = uLine.z, L = uLine.x;
    float i0 = floor(across / pitch + (rows - 1.0) * 0.5 + 0.5);
    int R = int(uReach.y + 0.5), K = int(uReach.x + 0.5);
    for (int dr = -R; dr <= R; ++dr) {
      float ri = i0 + float(dr);
      if (ri < 0.0 || ri > rows - 1.0) continue;
      float rc = (ri - (rows - 1.0) * 0.5) * pitch;
      float dir = (mode == 1 || mode == 3) ? 1.0 : -1.0;
      if (uMode.w > 0.5 && mod(ri, 2.0) > 0.5) dir = -dir;
      float a = along - dir * uLine.y;
      float k0 = floor(a / L);
      for (int dk = -K; dk <= K; ++dk) {
        float base = (k0 + float(dk)) * L;
        float o = a - base - uItemT.z;
        vec2 l = vertical ? vec2(across - rc, -o) : vec2(o, across - rc);
        for (int k = 0; k < showText * once(dot(l, l) <= textReach); ++k)
          acc = over(acc, textItem(Ri * l, H0));
        o = a - base - uItemI.z;
        l = vertical ? vec2(across - rc, -o) : vec2(o, across - rc);
        for (int k = 0; k < showPicture * once(dot(l, l) <= pictureReach); ++k)
          acc = over(acc, pictureItem(Ri * l, H0));
      }
    }
  }
  if (acc.a <= 0.0) discard;
  fragColor = acc;
}
)";

// The lean stage: the CPU cut each item's box to the pixels where the full layout would
// evaluate it, so a fragment evaluates one item and "over" blending stacks the items.
// What holds over a piece (its area's line height, the item's kind) is worked out per
// vertex: the text box, the mip levels and widths, the picture's box, the colours.
const char* const kWordloopItemVertexSource = R"(
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aAnchor;
layout(location = 2) in vec2 aItem;
layout(location = 3) in vec4 aStep;
layout(location = 4) in vec2 aLook;
uniform vec2 uViewOrigin;
flat out vec2 vAnchor;
flat out vec2 vItem;
flat out mat2 vStep;
flat out float vKind;
flat out vec4 vTextBox;
flat out vec3 vLook;
flat out vec4 vPicture;
flat out float vPictureLod;
flat out vec4 vTextPm;
flat out vec4 vOutPm;
void main() {
  gl_Position = vec4(aPos, 0.0, 1.0);
  vAnchor = aAnchor + uViewOrigin;
  vItem = aItem;
  vStep = mat2(aStep.xy, aStep.zw);
  vKind = aLook.y;
  // The line height as the full-screen stage forms it, so both pick the same mip levels.
  float H0 = uLine.w * aLook.x;
  vTextBox = vec4(textHalf(), textMargin());
  vLook = textLook(H0);
  vec2 hs = aLook.y < 0.5 ? textPictureHalf() : uItemI.xy * 0.5;
  vec2 k = imageCover(hs, aLook.y < 0.5);
  vPicture = vec4(hs, k);
  vPictureLod = imageLod(hs, k, H0);
  vTextPm = pm(uTextCol);
  vOutPm = pm(uOutCol);
}
)";

// Placed ahead of the prelude and item source in the fragment shader, so these defines win over
// the item source's #ifndef defaults. The item programs therefore read the premultiplied colours
// from the vertex stage, computed once per vertex, instead of calling pm on the uniforms per
// pixel.
const char* const kWordloopItemFragmentInputs = R"(
flat in vec4 vTextPm;
flat in vec4 vOutPm;
#define KES_TEXT_PM vTextPm
#define KES_OUT_PM vOutPm
)";

// Item fragment stage: one fragment evaluates one item. vAnchor is the pixel whose item position
// is vItem, and vStep turns a pixel offset into item units, so l needs no rotation or search here.
// A negative vKind names the band of a folded strip's piece: vKind = -2 means text read from band
// 2 through kesBand. vKind below 0.5 is text and above 0.5 is a picture, which is drawn only when
// the program was built with a picture. The picture's box, scale and mip level come precomputed
// from the vertex. Zero coverage is discarded, so over blending leaves the pixels beneath
// untouched.
const char* const kWordloopItemFragmentSource = R"(
flat in vec2 vAnchor;
flat in vec2 vItem;
flat in mat2 vStep;
flat in float vKind;
flat in vec4 vTextBox;
flat in vec3 vLook;
flat in vec4 vPicture;
flat in float vPictureLod;
out vec4 fragColor;

void main() {
  vec2 l = vItem + vStep * (gl_FragCoord.xy - vAnchor);
  kesBand = max(-vKind, 0.0);
  vec4 c = vec4(0.0);
  for (int k = 0; k < once(vKind < 0.5); ++k) {
    vec2 co = textIn(l, vTextBox.xy, vTextBox.zw, vLook);
    vec4 im = vec4(0.0);
    for (int j = 0; j < once(KES_BLEND >= 1 && KES_PICTURE); ++j)
      im = imageAtLod(l, vPicture.xy, vPicture.zw, vPictureLod);
    c = textBlend(co, im);
  }
  for (int k = 0; k < once(KES_PICTURE && vKind > 0.5); ++k)
    c = imageAtLod(l, vPicture.xy, vPicture.zw, vPictureLod);
  if (c.a <= 0.0) discard;
  fragColor = c;
}
)";

// Packs a key into one index: blend times 8, plus 4 for outline, 2 for picture and 1 for a
// multi-channel strip, giving 0 to 31. For example, blend 2 with an outline and a multi-channel
// strip but no picture gives 16 + 4 + 1 = 21. Blend is clamped, so -1 maps like 0 and 7 like 3.
int itemProgramIndex(const ItemProgramKey& key) {
  return std::clamp(key.blend, 0, 3) * 8 + (key.outline ? 4 : 0) + (key.picture ? 2 : 0) +
         (key.multiStrip ? 1 : 0);
}

// Inverse of itemProgramIndex for indices 0 to 31. 21 gives bit 1 (multiStrip) and bit 4
// (outline), and 21 / 8 % 4 = 2 for blend, so itemProgramIndex(itemProgramKey(i)) == i within that
// range. The % 4 wraps larger indices back into the blend range.
ItemProgramKey itemProgramKey(int index) {
  ItemProgramKey key;
  key.multiStrip = (index & 1) != 0;
  key.picture = (index & 2) != 0;
  key.outline = (index & 4) != 0;
  key.blend = index / 8 % 4;
  return key;
}

// Derives the program a frame needs from its uniforms, with the same thresholds as the shader's
// default macros. Blend rounds mode[0] like int(uMode.x + 0.5), so 2.4 gives 2 and 2.6 gives 3,
// then clamps to 0 to 3. Outline is look[0] > 0, and the picture needs imgInfo[0] > 0.5. The
// program built from this key then chooses the same branches the full-screen program would.
ItemProgramKey itemProgramKeyFor(const Uniforms& u, bool multiStrip) {
  // The same tests as the shader makes of these uniforms.
  ItemProgramKey key;
  key.blend = std::clamp(int(u.mode[0] + 0.5f), 0, 3);
  key.outline = u.look[0] > 0.0f;
  key.picture = u.imgInfo[0] > 0.5f;
  key.multiStrip = multiStrip;
  return key;
}

namespace {
// Builds the header every item shader starts with. #version must come first, so it leads.
// KES_PIECE_BAND makes kesTextRawLod read its band from kesBand rather than from the position. The
// other defines replace the uniform tests with literals, so the compiler can drop the unused
// branches. Each one precedes the prelude and item source, whose #ifndef defaults then step aside.
std::string itemProgramDefines(const ItemProgramKey& key) {
  // Each literal ends its line, so the next #define starts on a line of its own.
  const auto flag = [](bool on) { return on ? "true\n" : "false\n"; };
  std::string s = "#version 410 core\n#define KES_PIECE_BAND\n#define KES_BLEND ";
  // The clamp keeps blend to one digit, so a single character writes it; blend 1 yields "#define
  // KES_BLEND 1".
  s += char('0' + std::clamp(key.blend, 0, 3));
  s += "\n#define KES_OUTLINE ";
  s += flag(key.outline);
  s += "#define KES_PICTURE ";
  s += flag(key.picture);
  // A function-like macro that ignores its argument, so kesTextDist's test becomes a constant
  // instead of the sign of i1.z.
  s += "#define KES_MULTI_STRIP(i1) ";
  s += flag(key.multiStrip);
  return s;
}
}  // namespace

// Order matters: defines, then the prelude, whose text functions the item source calls, then the
// item source, whose uniforms and textLook, textHalf, imageCover and imageLod the vertex main
// calls. The vertex stage keeps the default colour macros, since it computes the colours itself.
std::string wordloopItemVertexShader(const ItemProgramKey& key) {
  return itemProgramDefines(key) + kKesPrelude + kWordloopItemSource + kWordloopItemVertexSource;
}

// The fragment inputs go right after the defines and before the item source, so its colour macros
// read the flat vertex outputs. The prelude again precedes the item source, which calls
// kesTextDist and kesTextLod, and the item fragment main comes last.
std::string wordloopItemFragmentShader(const ItemProgramKey& key) {
  return itemProgramDefines(key) + kWordloopItemFragmentInputs + kKesPrelude +
         kWordloopItemSource + kWordloopItemFragmentSource;
}

}  // namespace kes
