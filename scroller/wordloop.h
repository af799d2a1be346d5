// Wordloop: the scroller plug-in. It declares the host parameters, and every frame turns
// them into a strip request, a picture request and the areas to fill, then draws the
// endless line (or bouncing copies) with one shader pass. The effect build draws over the
// layer's video and may use it as its picture; the source build draws on transparency.
#pragma once

#include <array>
#include <string>

#include "frame/base.h"
#include "image/image_asset.h"
#include "scroller/area_mesh.h"
#include "scroller/item_geometry.h"
#include "scroller/layout.h"
#include "scroller/wordloop_shader.h"
#include "text/strip.h"
#include "text/text_asset.h"

namespace kes {

enum class Variant { Effect, Source };

class Wordloop : public Base {
 public:
  explicit Wordloop(Variant variant);

  Variant variant() const { return variant_; }
  // What the last drawn frame set, and the animation state.
  const Uniforms& lastUniforms() const { return uniforms_; }
  const Layout& lastLayout() const { return layout_; }
  const Motion& motion() const { return motion_; }
  const fonts::StripRequest& stripRequest() const { return request_; }
  const AreaMesh& areas() const { return areas_; }
  const TextAsset& text() const { return textAsset_; }
  const ImageAsset& image() const { return imageAsset_; }
  // Bytes per frame a new strip, picture or area mesh moves to the GPU.
  void setUploadBudget(size_t bytes);
  // The item pieces of the last frame, and whether it drew them (or the full-screen program).
  const ItemGeometry& items() const { return items_; }
  bool lastDrewItems() const { return drewItems_; }
  // The item program that drew them (see itemProgramIndex), -1 when none did.
  int lastItemProgram() const { return drewItems_ ? itemProgramUsed_ : -1; }
  // Item programs built so far (they follow creation, one per frame at most).
  int itemProgramsBuilt() const {
    int n = 0;
    for (const GlProgram& p : itemPrograms_) n += p.id != 0;
    return n;
  }
  // Draws every frame with the full-screen program, which stays the reference look.
  void useFullScreenProgram(bool on) { fullScreenOnly_ = on; }
  // The last frame drew the strip of the current request, the picture of the current path
  // and the areas of the current slice set, with nothing of them still being built,
  // loaded, rescanned or uploaded.
  bool Settled() const override { return settled_; }

 protected:
  bool setupGL() override;
  void releaseGL() override;
  void render(const ffgl::ProcessOpenGLStruct& gl) override;
  int requiredInputs() const override { return variant_ == Variant::Effect ? 1 : 0; }

 private:
  void declareParameters();
  Settings readSettings() const;
  void requestText(const Settings& s, int outputHeight);
  void setUniforms(GlProgram& program, const Uniforms& u);
  // Starts an item program's build (done at once where the driver cannot compile in the
  // background); whether the one at `index` can draw, starting the next of the others.
  void startItemProgram(int index);
  bool itemProgramReady(int index);

  const Variant variant_;
  GlProgram program_;      // the whole layout per pixel of the areas
  // One item per pixel of its cut pieces, each with one frame's choices fixed.
  std::array<GlProgram, kItemProgramCount> itemPrograms_;
  int itemProgramUsed_ = -1;
  ItemGeometry items_;
  GlMesh itemMesh_;
  bool drewItems_ = false, fullScreenOnly_ = false;
  bool settled_ = false;
  TextAsset textAsset_;
  ImageAsset imageAsset_;
  AreaMesh areas_;
  Motion motion_;
  Uniforms uniforms_;
  Layout layout_;

  // Text parameters as last read; copied again only when the host changed them.
  std::string text_, imagePath_, slicesText_, setupText_;
  size_t textCodePoints_ = 0;
  fonts::StripRequest request_;

  // Parameter indices, as declared.
  int pSource = -1, pBlend = -1, pText = -1, pFont = -1, pFontStyle = -1, pLetterSpace = -1,
      pStack = -1, pImage = -1, pRestartGif = -1, pUseVideo = -1;
  int pScale = -1, pPositionX = -1, pPositionY = -1, pDirection = -1, pSpeed = -1,
      pRotation = -1, pGap = -1, pTextScale = -1, pImageScale = -1, pContentRotation = -1,
      pContentSpin = -1, pReset = -1;
  int pRepeat = -1, pRepeatGap = -1, pAlternateRows = -1;
  int pTextColor = -1, pOutline = -1, pOutlineColor = -1;
  int pArea = -1, pFitDirection = -1, pSlices = -1, pSetup = -1;
  int pBackground = -1;
};

}  // namespace kes
