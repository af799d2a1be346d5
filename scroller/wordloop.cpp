#include "scroller/wordloop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "frame/gl_state.h"
#include "frame/output_pass.h"
#include "scroller/wordloop_shader.h"
#include "slices/slice_watcher.h"
#include "text/catalogue.h"
#include "text/resolve.h"
#include "text/utf8.h"

namespace kes {
namespace {

constexpr int kMaxPictureSide = 2048;
constexpr const char* kNoFonts = "(no fonts found)";
// The first of these that is installed is the default "Font".
constexpr std::array<std::string_view, 5> kPreferredFonts{"Arial Black", "Impact",
                                                          "Helvetica Neue", "Arial",
                                                          "DejaVu Sans"};

std::vector<std::string> fontLabels(const fonts::Catalogue& catalogue) {
  std::vector<std::string> labels;
  for (const fonts::Family& family : catalogue) labels.push_back(family.name);
  if (labels.empty()) labels.push_back(kNoFonts);
  return labels;
}

// Halves away from zero, as the host's whole-number parameters are read.
double wholeNumber(float value) { return std::round(double(value)); }

}  // namespace

Wordloop::Wordloop(Variant variant) : variant_(variant) { declareParameters(); }

void Wordloop::declareParameters() {
  const bool effect = variant_ == Variant::Effect;
  // The catalogue scan runs once per process, on the first construction.
  const fonts::Catalogue& catalogue = fonts::families();
  const int preferred = fonts::findFirstFamily(catalogue, kPreferredFonts);

  currentGroup = "Content";
  pSource = addOption("Source", {"Text", "Image"}, 0);
  pBlend = addOption("Blend", {"Off", "Alternate", "Image In Text", "Text Over Image", "Cut Out"}, 0);
  pText = addText("Text", "Kestrune");
  pFont = addOption("Font", fontLabels(catalogue), preferred < 0 ? 0 : preferred);
  pFontStyle = addOption("Font Style", {"Regular", "Bold", "Italic", "Bold Italic"}, 1);
  pLetterSpace = addFloat("Letter Space", 0.0f, -0.3f, 2.0f);
  pStack = addBool("Stack Letters", false);
  pImage = addFile("Image", {"png", "jpg", "jpeg", "gif", "bmp", "tga", "psd"});
  pRestartGif = addEvent("Restart GIF");
  if (effect) pUseVideo = addOption("Use Video", {"Off", "As Image"}, 0);

  currentGroup = "Control";
  pScale = addFloat("Scale", 0.2f, 0.01f, 2.0f);
  pPositionX = addFloat("Position X", 0.5f, -0.5f, 1.5f);
  pPositionY = addFloat("Position Y", 0.5f, -0.5f, 1.5f);
  pDirection = addOption("Direction", {"Left", "Right", "Up", "Down", "Bounce", "Single"}, 0);
  pSpeed = addFloat("Speed", 1.0f, 0.0f, 10.0f);
  pRotation = addFloat("Rotation", 0.0f, -180.0f, 180.0f);
  pGap = addFloat("Gap", 0.3f, 0.0f, 5.0f);
  pTextScale = addFloat("Text Scale", 1.0f, 0.05f, 4.0f);
  pImageScale = addFloat("Image Scale", 1.0f, 0.05f, 4.0f);
  pContentRotation = addFloat("Content Rotation", 0.0f, -180.0f, 180.0f);
  pContentSpin = addFloat("Content Spin", 0.0f, -720.0f, 720.0f);
  pReset = addEvent("Reset");

  currentGroup = "Repeat";
  pRepeat = addInt("Repeat", 1, 1, 40);
  pRepeatGap = addFloat("Repeat Gap", 0.2f, 0.0f, 5.0f);
  pAlternateRows = addBool("Alternate Rows", false);

  currentGroup = "Look";
  pTextColor = addColor("Text Color", 1.0f, 1.0f, 1.0f, 1.0f);
  pOutline = addFloat("Outline", 0.0f, 0.0f, 0.3f);
  pOutlineColor = addColor("Outline Color", 0.0f, 0.0f, 0.0f, 1.0f);

  currentGroup = "Slices";
  pArea = addOption("Area", {"Full Output", "Each Slice"}, 0);
  pFitDirection = addBool("Fit Direction", true);
  pSlices = addText("Slices", "all");
  pSetup = addText("Setup", "");

  if (effect) {
    currentGroup = "Background";
    pBackground = addOption("Background", {"Video", "Transparent", "Black"}, 0);
  }
  currentGroup.clear();
}

bool Wordloop::setupGL() {
  // The full-screen program draws every look; the item programs follow once the frames
  // ask for them, one at most per frame, so that creation links one program, not 33.
  const std::string fragment = wordloopFragmentShader();
  return program_.buildShared(kWordloopVertexSource, fragment.c_str(), "wordloop");
}

void Wordloop::startItemProgram(int index) {
  const ItemProgramKey key = itemProgramKey(index);
  const std::string itemVertex = wordloopItemVertexShader(key);
  const std::string itemFragment = wordloopItemFragmentShader(key);
  itemPrograms_[size_t(index)].startShared(itemVertex.c_str(), itemFragment.c_str(),
                                           "wordloop items");
}

bool Wordloop::itemProgramReady(int index) {
  GlProgram& wanted = itemPrograms_[size_t(index)];
  bool startedNow = false;
  if (!wanted.started()) {
    startItemProgram(index);
    startedNow = true;
  }
  const bool ready = wanted.ready();
  // The others in the background, one per frame, while no start of this frame's waits.
  if (!startedNow && ready) {
    for (int i = 0; i < kItemProgramCount; ++i) {
      const int next = (index + 1 + i) % kItemProgramCount;
      GlProgram& p = itemPrograms_[size_t(next)];
      if (p.started() && !p.ready() && !p.failed()) break;  // still with the driver
      if (!p.started()) {
        startItemProgram(next);
        break;
      }
    }
  }
  return ready;
}

void Wordloop::releaseGL() {
  program_.release();
  for (GlProgram& p : itemPrograms_) p.release();
  itemMesh_.release();
  textAsset_.releaseGL();
  imageAsset_.releaseGL();
  areas_.release();
}

void Wordloop::setUploadBudget(size_t bytes) {
  textAsset_.setUploadBudget(bytes);
  imageAsset_.setUploadBudget(bytes);
  areas_.setUploadBudget(bytes);
}

Settings Wordloop::readSettings() const {
  Settings s;
  s.source = optionIndex(pSource);
  s.blend = optionIndex(pBlend);
  s.useVideo = pUseVideo >= 0 && optionIndex(pUseVideo) == 1;
  s.scale = value(pScale);
  s.positionX = value(pPositionX);
  s.positionY = value(pPositionY);
  s.direction = optionIndex(pDirection);
  s.speed = value(pSpeed);
  s.rotation = value(pRotation);
  s.gap = value(pGap);
  s.textScale = value(pTextScale);
  s.imageScale = value(pImageScale);
  s.contentRotation = value(pContentRotation);
  s.contentSpin = value(pContentSpin);
  s.repeat = wholeNumber(value(pRepeat));
  s.repeatGap = value(pRepeatGap);
  s.alternateRows = value(pAlternateRows) > 0.5f;
  for (int i = 0; i < 4; ++i) {
    s.textColor[size_t(i)] = value(pTextColor + i);
    s.outlineColor[size_t(i)] = value(pOutlineColor + i);
  }
  s.outline = value(pOutline);
  s.fitDirection = value(pFitDirection) > 0.5f;
  return s;
}

void Wordloop::requestText(const Settings& s, int outputHeight) {
  if (copyText(pText, text_)) textCodePoints_ = fonts::decodeUtf8(text_).size();
  request_.text = text_;  // reuses the request's buffer once it is large enough

  const fonts::Catalogue& catalogue = fonts::families();
  const size_t font = size_t(optionIndex(pFont));
  if (font < catalogue.size())
    request_.family = catalogue[font].name;
  else
    request_.family.clear();

  request_.style = optionIndex(pFontStyle);
  request_.letterSpacing = value(pLetterSpace);
  request_.stacked = value(pStack) > 0.5f;
  const double unitPx = double(outputHeight) * s.scale;
  const double textHeightPx = double(s.textScale) * unitPx;
  request_.size = stripSizeFor(textHeightPx, request_.stacked, textCodePoints_);
  // The line height per em of the strip on screen; a new font's differs only a little, and
  // its own strip corrects the choice.
  const fonts::Strip& shown = textAsset_.current();
  const double lineEm = shown.size > 0 ? double(shown.ascent - shown.descent) / shown.size : 0.0;
  request_.magnified = stripMagnified(textHeightPx, lineEm);
  request_.padRatio = padRatioFor(s.outline);
  textAsset_.setRequest(request_);
  textAsset_.poll();
}

void Wordloop::render(const ffgl::ProcessOpenGLStruct& gl) {
  const int width = viewportWidth(), height = viewportHeight();
  const Settings s = readSettings();

  if (textWanted(s)) requestText(s, height);

  static const std::string noPicture;
  copyText(pImage, imagePath_);
  imageAsset_.request(pictureWanted(s) ? imagePath_ : noPicture, kMaxPictureSide);
  imageAsset_.poll(deltaTime, takeEvent(pRestartGif));

  copyText(pSlices, slicesText_);
  copyText(pSetup, setupText_);
  // A rescan still running may publish a set that the next frame's areas follow.
  const bool slicesKnown = !SliceWatcher::instance().busy();
  areas_.update(optionIndex(pArea) == 1, slicesText_, setupText_, width, height);
  settled_ = slicesKnown && !areas_.stream().uploading && !(textWanted(s) && textAsset_.busy()) &&
             !imageAsset_.busy();

  const ffgl::FFGLTextureStruct* input = nullptr;
  if (variant_ == Variant::Effect) {
    input = gl.numInputTextures > 0 && gl.inputTextures ? gl.inputTextures[0] : nullptr;
    drawInput(input, float(optionIndex(pBackground)));
  } else {
    clearViewport();
  }

  PictureSource picture;
  picture.videoIsPicture = input && s.useVideo;
  if (picture.videoIsPicture) {
    picture.videoWidth = float(input->Width);
    picture.videoHeight = float(input->Height);
    const MaxUV uv = textureMaxUV(input);
    picture.videoMaxU = uv.u;
    picture.videoMaxV = uv.v;
  }
  picture.imageTexture = imageAsset_.texture() != 0;
  picture.imageAspect = imageAsset_.aspect();
  picture.imageHeight = imageAsset_.textureHeight();

  const fonts::Strip* strip = &textAsset_.current();
  const bool stripTexture = textWanted(s) && textAsset_.textureId() != 0;
  const Layout layout = planFrame(s, stripTexture, strip, text_.empty(), picture, width, height);
  if (!layout.draws) return;  // a pending "Reset" waits for a frame that draws
  layout_ = layout;

  if (takeEvent(pReset)) motion_.reset();
  advance(motion_, layout, s, deltaTime);
  uniforms_ = makeUniforms(s, layout, strip, picture, motion_);

  // The items cut on the CPU when the cut stays within its bound; the full-screen program
  // otherwise. Both evaluate the same item text, so the look does not change between them.
  const float pad = layout.textAvailable ? std::max(strip->pad, 1.0f) : 1.0f;
  // While new areas stream in, the old ones are drawn as they are on the GPU, by the
  // full-screen program. Stacked letters are never folded; were they, only the
  // full-screen program would find their bands.
  const bool foldedDown = layout.textAvailable && strip->rows > 1 && strip->runsDown;
  items_.setStrip(layout.textAvailable ? strip : nullptr);
  drewItems_ = !fullScreenOnly_ && !foldedDown && !areas_.stream().uploading &&
               items_.build(uniforms_, pad, areas_.vertices(), areas_.fullOutput(), width, height);
  itemProgramUsed_ =
      itemProgramIndex(itemProgramKeyFor(uniforms_, layout.textAvailable && strip->multiChannel));
  // A program the driver still compiles is never waited for: the full-screen one draws,
  // a frame that differs from the settled look by a level or two here and there.
  if (drewItems_ && !itemProgramReady(itemProgramUsed_)) drewItems_ = settled_ = false;
  GlProgram& program = drewItems_ ? itemPrograms_[size_t(itemProgramUsed_)] : program_;

  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program.id);
  if (layout.textAvailable) {
    textAsset_.bind(program, 0, "uText", "uTI0", "uTI1");
  } else {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUniform1i(program.uniform("uText"), 0);
    glUniform4f(program.uniform("uTI0"), 1, 1, 1, 1);
    glUniform4f(program.uniform("uTI1"), 1, 1, 0, 1);
  }
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, picture.videoIsPicture ? input->Handle : imageAsset_.texture());
  hostSampler.bind(1, picture.videoIsPicture);
  glUniform1i(program.uniform("uImg"), 1);
  setUniforms(program, uniforms_);
  if (drewItems_) {
    const std::vector<float>& v = items_.vertices();
    if (!v.empty()) {
      glUniform2f(program.uniform("uViewOrigin"), float(currentViewport.x),
                  float(currentViewport.y));
      itemMesh_.upload(v.data(), v.size(), {2, 2, 2, 4, 2});
      itemMesh_.draw(GL_TRIANGLES);
    }
  } else {
    areas_.draw();
  }
  hostSampler.bind(1, false);
}

void Wordloop::setUniforms(GlProgram& program, const Uniforms& u) {
  const auto set4 = [&program](std::string_view name, const std::array<float, 4>& v) {
    glUniform4f(program.uniform(name), v[0], v[1], v[2], v[3]);
  };
  glUniform2f(program.uniform("uVidUV"), u.vidUV[0], u.vidUV[1]);
  set4("uImgInfo", u.imgInfo);
  set4("uInk", u.ink);
  set4("uItemT", u.itemT);
  set4("uItemI", u.itemI);
  set4("uMode", u.mode);
  set4("uLine", u.line);
  set4("uRot", u.rot);
  set4("uBounce", u.bounce);
  set4("uTextCol", u.textCol);
  set4("uOutCol", u.outCol);
  set4("uLook", u.look);
  glUniform2f(program.uniform("uReach"), u.reach[0], u.reach[1]);
}

}  // namespace kes
