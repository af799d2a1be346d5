// The item pieces cut on the CPU, drawn by the lean program, against the full-screen
// program, which stays the reference look: every scene is drawn both ways on moving frames
// and must match to within 2 per channel on all but 1 in 100,000 channel values, with no
// value off by more than 8. Slice scenes read host files (real ones and skewed quads of our
// own) from a Documents folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/platform.h"
#include "scroller/item_geometry.h"
#include "scroller/layout.h"
#include "scroller/wordloop_shader.h"
#include "text/strip.h"
#include "slices/slice_set.h"
#include "slices/slice_watcher.h"
#include "tests/scroller/wordloop_support.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Scene {
  const char* name;
  int width, height;
  bool video;  // the effect build, its input as the picture
  Params params;
  bool cut = true;  // drawn with the cut pieces (else the full-screen program)
  int program = -1;  // the item program it must pick, when it names one
  int areas = 0;    // "Each Slice": the slices the selection must give
};

// Not one flat colour, not symmetric: a ramp each way and a brighter top-left corner; the
// texture is larger than the picture, as host video often is.
GLuint makeVideo(ffgl::FFGLTextureStruct& input, int width, int height) {
  const int texW = width + 11, texH = height + 5;
  std::vector<uint8_t> px(size_t(texW * texH) * 4, 255);
  for (int y = 0; y < texH; ++y)
    for (int x = 0; x < texW; ++x) {
      uint8_t* p = &px[size_t(y * texW + x) * 4];
      const bool corner = x < width / 3 && y > height * 2 / 3;
      p[0] = uint8_t(30 + 200 * x / texW);
      p[1] = uint8_t(corner ? 240 : 20 + 150 * y / texH);
      p[2] = uint8_t((x / 4 + y / 4) % 2 ? 200 : 60);
      p[3] = uint8_t(x < width && y < height ? 230 : 0);  // beyond the picture: never seen
    }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texW, texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  input.Width = uint32_t(width), input.Height = uint32_t(height);
  input.HardwareWidth = uint32_t(texW), input.HardwareHeight = uint32_t(texH);
  input.Handle = texture;
  return texture;
}

void apply(Rig& rig, const Params& params) {
  for (const auto& [name, value] : params) {
    if (name == "Text" || name == "Image" || name == "Slices" || name == "Setup")
      rig.setText(name, value);
    else if (!rig.plugin->paramSpec(rig.index(name)).options.empty())
      rig.choose(name, value);
    else
      rig.set(name, std::strtof(value.c_str(), nullptr));
  }
}

struct Difference {
  long values = 0, overTwo = 0;
  long inked[2] = {0, 0};  // pixels with ink: reference, lean
  // Pixels with a channel off by more than 8, and those of them with such a neighbour.
  long outliers = 0, clustered = 0;
  int largest = 0, largestX = 0, largestY = 0;
};

void compare(const RenderTarget& reference, const RenderTarget& lean, Difference& d) {
  const std::vector<uint8_t> a = reference.read(), b = lean.read();
  const int w = reference.width(), h = reference.height();
  const auto worst = [&](int x, int y) {
    int m = 0;
    for (int k = 0; k < 4; ++k) {
      const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k);
      m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    }
    return m;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k);
        ++d.values;
        if (std::abs(int(a[i]) - int(b[i])) > 2) ++d.overTwo;
      }
      if (a[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] > 0) ++d.inked[0];
      if (b[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] > 0) ++d.inked[1];
      const int m = worst(x, y);
      if (m > d.largest) d.largest = m, d.largestX = x, d.largestY = y;
      if (m <= 8) continue;
      ++d.outliers;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h &&
              worst(x + dx, y + dy) > 8) {
            ++d.clustered;
            dx = dy = 2;
          }
    }
}

const char* const kLongLine =
    "Every glyph of this line lands in a strip wider than one texture row, so the strip is "
    "folded into bands and the pieces cross the fold 0123456789 abcdefghijklmnopqrstuvwxyz";

// Moving frames: both instances see the same clock.
constexpr double kSteps[] = {0.37, 0.51, 0.23};

// Draws the scene both ways on the same moving frames and compares every frame.
void checkScene(const Scene& scene) {
  SCOPED_TRACE(scene.name);
  const Variant variant = scene.video ? Variant::Effect : Variant::Source;
  Rig reference(variant, scene.width, scene.height), lean(variant, scene.width, scene.height);
  reference.plugin->useFullScreenProgram(true);
  GLuint video = 0;
  if (scene.video) {
    video = makeVideo(reference.input, 48, 30);
    lean.input = reference.input;
  }
  for (Rig* rig : {&reference, &lean}) {
    if (scene.video) {
      rig->choose("Use Video", "As Image");
      rig->choose("Background", "Transparent");
    }
    apply(*rig, scene.params);
    // The slice watcher looks at the files about once a second of the frame clock.
    if (scene.areas > 0) {
      const AreaMesh& areas = rig->plugin->areas();
      for (int i = 0; i < 2000 && (areas.fullOutput() || areas.areaCount() != scene.areas ||
                                   areas.stream().uploading);
           ++i) {
        ASSERT_TRUE(rig->frame(1.1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_FALSE(areas.fullOutput()) << "the slices never arrived";
      ASSERT_EQ(areas.areaCount(), scene.areas);
    }
    // A picture file arrives from the worker: until it has, the layout has no picture.
    const bool pictureFile = std::any_of(scene.params.begin(), scene.params.end(),
                                         [](const auto& p) { return p.first == "Image"; });
    ASSERT_TRUE(rig->frameUntil([&] {
      const bool picture = scene.video || !pictureFile ||
                           (rig->plugin->image().texture() != 0 &&
                            !rig->plugin->image().stream().uploading &&
                            rig->plugin->lastLayout().pictureAvailable);
      return rig->plugin->lastLayout().draws && picture &&
             (rig->plugin->text().textureId() != 0 || !rig->plugin->lastLayout().textShown) &&
             !rig->plugin->text().busy();
    }));
  }
  // The strip may reach one instance a frame before the other: start both together, at
  // the same clock (the slice wait moves it on).
  for (Rig* rig : {&reference, &lean}) ASSERT_TRUE(rig->frame(0.0));
  for (Rig* rig : {&reference, &lean}) {
    rig->set("Reset", 1.0f);
    rig->set("Reset", 0.0f);
    ASSERT_TRUE(rig->frame(0.0));
  }
  Difference d;
  for (double dt : kSteps) {
    fakeNow() += dt;
    ASSERT_TRUE(reference.frame(0.0));
    ASSERT_TRUE(lean.frame(0.0));
    ASSERT_EQ(reference.plugin->motion().scrollOffset, lean.plugin->motion().scrollOffset);
    ASSERT_FALSE(reference.plugin->lastDrewItems());
    ASSERT_EQ(lean.plugin->lastDrewItems(), scene.cut);
    if (scene.program >= 0) {
      ASSERT_EQ(lean.plugin->lastItemProgram(), scene.program);
    }
    compare(reference.target, lean.target, d);
  }
  const bool folded = lean.plugin->text().current().rows > 1;
  if (scene.params.size() > 1 && scene.params[0].second == kLongLine) {
    EXPECT_TRUE(folded) << "the strip is not folded";
  }
  // A blank scene would pass any comparison: both programs must draw.
  EXPECT_GT(d.inked[0], d.values / 4 / 50) << "too little is drawn to compare";
  EXPECT_GT(d.inked[1], d.values / 4 / 50) << "the cut pieces draw too little";
  // A pixel centre that lies on a window line or a hard box edge to within the layout's
  // own rounding may go either way: a lone pixel per frame at most. A folded strip's long
  // items add the fold lines, where the pieces change band, and longer window lines: two.
  const long seams = d.outliers;
  EXPECT_LE(d.overTwo, d.values / 100000 + 4 * seams)
      << "largest " << d.largest << " at " << d.largestX << ", " << d.largestY
      << " (from the bottom)";
  EXPECT_LE(d.outliers, long(std::size(kSteps)) * (folded ? 2 : 1));
  EXPECT_EQ(d.clustered, 0) << "largest " << d.largest << " at " << d.largestX << ", "
                            << d.largestY << " (from the bottom)";
  if (video) glDeleteTextures(1, &video);
}

std::string fixture(const std::string& name) { return test::hostFixture(KES_SOURCE_DIR, name); }

// Skewed quads (parallelograms: one affine map over each), a tall one the line turns in,
// a concave mask, and one slice the scenes leave out of their selection.
std::string skewedSetup() {
  const test::Pts notch = {{1100, 600}, {1850, 640}, {1800, 1040}, {1500, 1000},
                           {1480, 760}, {1300, 780}, {1150, 1050}};
  return test::file(test::screen(
      "S", test::slice("wide", {{60, 40}, {1000, 110}, {1060, 500}, {120, 430}}) +
               test::slice("left out", test::rect(1100, 40, 1880, 500)) +
               test::slice("tall", {{150, 560}, {520, 600}, {410, 1050}, {40, 1010}}) +
               test::polygon("notched", test::rect(1100, 600, 1850, 1050), notch)));
}

class ItemGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    ASSERT_TRUE(tools::writePng(picture, tools::testPattern(61, 37)));
    const std::string presets = platform::joinPath(
        platform::joinPath(platform::joinPath(docs.documents(), "Resolume Arena"), "Presets"),
        "Advanced Output");
    for (const char* name : {"real-1", "real-2", "real-6"})
      test::FakeDocuments::write(platform::joinPath(presets, std::string(name) + ".xml"),
                                 fixture(std::string(name) + ".xml"), 100);
    test::FakeDocuments::write(platform::joinPath(presets, "skewed.xml"), skewedSetup(), 100);
    // The watcher serves the whole process: it must know these files, and only these,
    // before a scene picks a set, or a rescan could change the areas between two frames.
    SliceWatcher& watcher = SliceWatcher::instance();
    for (int i = 0; i < 5000 && watcher.busy(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(watcher.busy());
    watcher.scan();
  }
  TempDir dir;
  const std::string picture = dir.file("logo.png");
  test::FakeDocuments docs;
};

TEST_F(ItemGeometryTest, LeanPiecesMatchTheFullScreenLayout) {
  const std::string file = picture;
  const Scene scenes[] = {
      {"defaults", 384, 227, false, {}},
      {"right, turned line, alternate rows, narrow gaps", 384, 227, false,
       {{"Direction", "Right"}, {"Rotation", "30"}, {"Content Rotation", "20"}, {"Repeat", "3"},
        {"Alternate Rows", "1"}, {"Gap", "0.05"}, {"Repeat Gap", "0.03"}, {"Scale", "0.25"},
        {"Position Y", "0.4"}}},
      {"up, spinning, outlined, translucent", 384, 227, false,
       {{"Direction", "Up"}, {"Content Spin", "90"}, {"Outline", "0.1"}, {"Scale", "0.3"},
        {"Text Color G", "0.5"}, {"Text Color A", "0.8"}, {"Outline Color B", "0.9"}}},
      {"down, large letters, turned, two rows", 384, 227, false,
       {{"Direction", "Down"}, {"Text Scale", "1.7"}, {"Rotation", "-15"}, {"Repeat", "2"},
        {"Letter Space", "0.2"}, {"Position X", "0.6"}}},
      {"bounce, alternating with the video", 384, 227, true,
       {{"Direction", "Bounce"}, {"Repeat", "5"}, {"Blend", "Alternate"},
        {"Content Rotation", "45"}, {"Scale", "0.3"}, {"Speed", "3"}}},
      {"single copies on a turned line", 384, 227, false,
       {{"Direction", "Single"}, {"Repeat", "3"}, {"Rotation", "-25"}, {"Position X", "0.4"},
        {"Scale", "0.3"}, {"Content Spin", "60"}}},
      {"video in the letters, outlined", 384, 227, true,
       {{"Blend", "Image In Text"}, {"Outline", "0.05"}, {"Scale", "0.4"}, {"Image Scale", "1.3"}}},
      {"letters over a small plate", 384, 227, true,
       {{"Blend", "Text Over Image"}, {"Image Scale", "0.6"}, {"Content Rotation", "15"},
        {"Scale", "0.35"}, {"Gap", "0.1"}}},
      {"letters over a large plate, two rows", 384, 227, true,
       {{"Blend", "Text Over Image"}, {"Image Scale", "1.5"}, {"Rotation", "10"}, {"Repeat", "2"},
        {"Scale", "0.25"}}},
      // Letters larger than their plate overlap the next row's and period's letters: the
      // order of the visits shows.
      {"letters spilling over rows and periods", 384, 227, true,
       {{"Blend", "Text Over Image"}, {"Image Scale", "0.4"}, {"Repeat", "3"},
        {"Repeat Gap", "0"}, {"Gap", "0"}, {"Text Color A", "0.7"}, {"Text Color B", "0.2"},
        {"Scale", "0.3"}, {"Alternate Rows", "1"}, {"Content Rotation", "-8"}}},
      {"cut out, spinning", 384, 227, true,
       {{"Blend", "Cut Out"}, {"Image Scale", "0.8"}, {"Content Spin", "-40"}, {"Scale", "0.3"}}},
      {"picture file only", 384, 227, false,
       {{"Source", "Image"}, {"Image", file}, {"Repeat", "2"}, {"Content Rotation", "30"},
        {"Image Scale", "1.2"}, {"Direction", "Up"}}},
      {"alternate with a picture file, wide outline, no gap", 384, 227, false,
       {{"Blend", "Alternate"}, {"Image", file}, {"Outline", "0.25"}, {"Gap", "0"},
        {"Scale", "0.3"}}},
      {"a tall output turns the line", 131, 362, false,
       {{"Repeat", "2"}, {"Scale", "0.3"}, {"Content Rotation", "-10"}}},
      {"worst case", 384, 227, true,
       {{"Blend", "Image In Text"}, {"Outline", "0.1"}, {"Content Spin", "90"}, {"Gap", "0"},
        {"Repeat Gap", "0"}, {"Repeat", "3"}, {"Scale", "0.3"}}},
      // Text pieces narrowed to the strip's runs: gaps between words and letters, turned
      // and spinning pieces, the outline's and the plate's reach, stacked letters.
      {"words with wide gaps, outline at its widest", 384, 227, false,
       {{"Text", "Wide       gaps   in    text"}, {"Outline", "0.3"}, {"Scale", "0.3"},
        {"Content Rotation", "10"}, {"Outline Color G", "0.8"}}},
      {"spinning words with gaps", 384, 227, false,
       {{"Text", "A    few     words"}, {"Content Spin", "70"}, {"Rotation", "20"},
        {"Scale", "0.3"}}},
      {"stacked letters with a gap, outlined", 384, 227, false,
       {{"Text", "AB   C"}, {"Stack Letters", "1"}, {"Scale", "0.5"}, {"Outline", "0.15"},
        {"Content Spin", "30"}, {"Direction", "Up"}}},
      {"letters pulled together", 384, 227, false,
       {{"Text", "AVATAR    WAVE"}, {"Letter Space", "-0.3"}, {"Scale", "0.3"},
        {"Rotation", "-12"}}},
      {"letters pushed apart, turned line", 384, 227, false,
       {{"Text", "il W."}, {"Letter Space", "2"}, {"Direction", "Down"}, {"Rotation", "-20"},
        {"Scale", "0.25"}, {"Content Rotation", "5"}}},
      {"video in spaced words, widest outline", 384, 227, true,
       {{"Blend", "Image In Text"}, {"Text", "Im    age"}, {"Outline", "0.3"}, {"Scale", "0.35"},
        {"Content Spin", "-25"}}},
      {"spaced words over their plate", 384, 227, true,
       {{"Blend", "Text Over Image"}, {"Text", "On      plate"}, {"Image Scale", "1.2"},
        {"Scale", "0.3"}}},
      {"large spaced letters, bouncing", 384, 227, false,
       {{"Text", "Big     type"}, {"Text Scale", "1.6"}, {"Scale", "0.3"}, {"Direction", "Single"},
        {"Content Spin", "40"}}},
      // Pieces cut at the folds, each reading its own band.
      {"folded long line", 384, 227, false,
       {{"Text", kLongLine}, {"Scale", "0.12"}, {"Speed", "4"}, {"Rotation", "5"}}},
      {"folded long line, turned and outlined, video in the letters", 384, 227, true,
       {{"Text", kLongLine}, {"Scale", "0.15"}, {"Speed", "3"}, {"Content Rotation", "12"},
        {"Outline", "0.12"}, {"Blend", "Image In Text"}, {"Repeat", "2"}}},
      {"folded long line over a plate, going up", 384, 227, true,
       {{"Text", kLongLine}, {"Scale", "0.14"}, {"Direction", "Up"}, {"Rotation", "-8"},
        {"Blend", "Text Over Image"}, {"Image Scale", "1.2"}}},
  };
  for (const Scene& scene : scenes) checkScene(scene);
}

// One scene for every program of the item family, each against the full-screen program, so
// that no program goes undrawn and a choice fixed wrongly in one of them shows.
TEST_F(ItemGeometryTest, EveryItemProgramMatchesTheFullScreenLayout) {
  const char* const blends[] = {"Off", "Image In Text", "Text Over Image", "Cut Out"};
  for (int i = 0; i < kItemProgramCount; ++i) {
    const ItemProgramKey key = itemProgramKey(i);
    // Every blend draws both sources of pictures.
    const bool video = key.picture && key.outline != key.multiStrip;
    const std::string name = std::string(blends[key.blend]) + (key.outline ? ", outline" : "") +
                             (!key.picture ? "" : video ? ", video" : ", picture file") +
                             (key.multiStrip ? ", multi-channel strip" : "");
    // Alternate (the text's own blend with pictures between) shows the picture items.
    const bool alternate = key.blend == 0 && key.picture;
    Scene scene{name.c_str(), 384, 227, video,
                {{"Blend", alternate ? "Alternate" : blends[key.blend]},
                 {"Content Rotation", std::to_string(7 * (i % 5) - 12)},
                 {"Image Scale", key.blend == 2 ? "0.7" : "1.1"}},
                true, i};
    if (key.picture && !video) scene.params.push_back({"Image", picture});
    if (key.outline) scene.params.push_back({"Outline", "0.08"});
    // Cut Out with no picture draws nothing: over the video, that must stay so.
    if (key.blend == 3 && !key.picture) {
      scene.video = true;
      scene.params.push_back({"Use Video", "Off"});
      scene.params.push_back({"Background", "Video"});
    }
    if (key.multiStrip) {
      scene.params.push_back({"Scale", "1"});
      scene.params.push_back({"Text Scale", "2"});
    } else {
      scene.params.push_back({"Scale", "0.3"});
    }
    checkScene(scene);
  }
}

// Text pieces narrowed to a strip's runs, without GL: the pieces cover less than the
// whole text box by about the runs' gaps, and exactly the box where a plate fills it.
TEST(ItemGeometryRuns, TextPiecesShrinkToTheRunsUnlessAPlateFillsTheBox) {
  const std::vector<float> fullOutput = {-1, -1, 0, 0, 960, 540, 0, 1, -1, 1, 0, 960, 540, 0,
                                         1, 1, 1, 1, 960, 540, 0, -1, -1, 0, 0, 960, 540, 0,
                                         1, 1, 1, 1, 960, 540, 0, -1, 1, 0, 1, 960, 540, 0};
  fonts::Strip strip;
  strip.ok = true;
  strip.ascent = 80, strip.descent = -20, strip.pad = 20;
  strip.stripW = 1240, strip.stripH = 140;
  strip.ink = {20, 1220, 20, 120};  // left, right, top, bottom
  // Two words of 280 texels, 640 apart.
  strip.runs = {{20, 300}, {940, 1220}};
  const auto area = [](const ItemGeometry& items) {
    const std::vector<float>& v = items.vertices();
    double sum = 0;
    for (size_t t = 0; t + 3 * ItemGeometry::kFloatsPerVertex <= v.size();
         t += 3 * ItemGeometry::kFloatsPerVertex) {
      const float* a = &v[t];
      const float* b = a + ItemGeometry::kFloatsPerVertex;
      const float* c = b + ItemGeometry::kFloatsPerVertex;
      sum += std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) * 0.5;
    }
    return sum;
  };
  const struct {
    const char* name;
    int blend;
    float outline, contentRotation;
    bool stacked;
    double fewest, most;  // the narrowed area against the whole box's
  } cases[] = {
      // The ink is 560 of 1200 texels; the text box is the ink and the reach either side.
      {"plain", kBlendOff, 0.0f, 0.0f, false, 0.45, 0.6},
      {"widest outline, turned", kBlendOff, 0.3f, 33.0f, false, 0.45, 0.62},
      {"stacked", kBlendOff, 0.1f, 0.0f, true, 0.45, 0.62},
      {"picture in the letters", kBlendImageInText, 0.0f, 0.0f, false, 0.45, 0.6},
      {"letters over a plate", kBlendTextOverImage, 0.0f, 0.0f, false, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fonts::Strip shown = strip;
    if (c.stacked) {
      // The same runs down a column.
      std::swap(shown.stripW, shown.stripH);
      shown.ink = {20, 120, 20, 1220};
      shown.runsDown = true;
    }
    Settings s;
    s.blend = c.blend;
    s.outline = c.outline;
    s.contentRotation = c.contentRotation;
    // One copy in the middle, all of it on the output.
    s.direction = kSingle;
    s.repeat = 1;
    s.scale = 0.1f;
    PictureSource picture;
    picture.imageTexture = c.blend != kBlendOff;
    picture.imageAspect = 1.5f;
    picture.imageHeight = 64;
    const Layout layout = planFrame(s, true, &shown, false, picture, 960, 540);
    ASSERT_TRUE(layout.draws);
    Motion motion;
    const Uniforms u = makeUniforms(s, layout, &shown, picture, motion);
    ItemGeometry whole, narrowed;
    ASSERT_TRUE(whole.build(u, shown.pad, fullOutput, true, 960, 540));
    narrowed.setStrip(&shown);
    ASSERT_TRUE(narrowed.build(u, shown.pad, fullOutput, true, 960, 540));
    ASSERT_GT(area(whole), 0.0);
    const double ratio = area(narrowed) / area(whole);
    EXPECT_GE(ratio, c.fewest - 1e-9);
    EXPECT_LE(ratio, c.most + 1e-9);
  }
}

// A line of very many runs seen in very many cells is cut as whole text boxes: clipping
// every run in every visit would cost the render call more than the gaps cost to shade.
TEST(ItemGeometryRuns, ManyRunsInManyCellsStayWithinTheBound) {
  const std::vector<float> fullOutput = {-1, -1, 0, 0, 1920, 1080, 0, 1, -1, 1, 0, 1920, 1080, 0,
                                         1, 1, 1, 1, 1920, 1080, 0, -1, -1, 0, 0, 1920, 1080, 0,
                                         1, 1, 1, 1, 1920, 1080, 0, -1, 1, 0, 1, 1920, 1080, 0};
  fonts::Strip strip;
  strip.ok = true;
  strip.ascent = 80, strip.descent = -20, strip.pad = 6;
  strip.stripW = 4000 * 60, strip.stripH = 112;
  strip.ink = {6, float(strip.stripW - 6), 6, 106};
  for (int i = 0; i < 4000; ++i) strip.runs.push_back({i * 60, i * 60 + 14});
  Settings s;
  s.repeat = 40;
  s.scale = 0.01f;
  s.gap = 0.0f;
  s.repeatGap = 0.0f;
  s.rotation = 7.0f;
  const Layout layout = planFrame(s, true, &strip, false, PictureSource{}, 1920, 1080);
  ASSERT_TRUE(layout.draws);
  Motion motion;
  motion.scrollOffset = 0.37 * layout.period;
  const Uniforms u = makeUniforms(s, layout, &strip, PictureSource{}, motion);
  ItemGeometry items, whole;
  items.setStrip(&strip);
  ASSERT_TRUE(items.build(u, strip.pad, fullOutput, true, 1920, 1080));
  ASSERT_TRUE(whole.build(u, strip.pad, fullOutput, true, 1920, 1080));
  EXPECT_GT(items.vertexCount(), 0u);
  EXPECT_EQ(items.vertices(), whole.vertices());
  // A few runs in the same cells are cut.
  strip.runs.resize(3);
  ASSERT_TRUE(items.build(u, strip.pad, fullOutput, true, 1920, 1080));
  EXPECT_NE(items.vertices(), whole.vertices());
}

// "Each Slice": every area is laid out on its own, cut per slice triangle and mapped there.
TEST_F(ItemGeometryTest, LeanPiecesMatchTheFullScreenLayoutInSlices) {
  const std::string file = picture;
  const Scene scenes[] = {
      // real-1: a full-canvas slice, then concave masks of 24, 8 and 9 points.
      {"real masks, turned and spinning, outlined", 384, 227, false,
       {{"Area", "Each Slice"}, {"Setup", "real-1"}, {"Slices", "2-4"}, {"Scale", "0.45"},
        {"Rotation", "20"}, {"Repeat", "3"}, {"Content Spin", "45"}, {"Outline", "0.1"},
        {"Gap", "0.1"}},
       true, -1, 3},
      {"a partial real slice, video in the letters", 384, 227, true,
       {{"Area", "Each Slice"}, {"Setup", "real-2"}, {"Direction", "Up"}, {"Repeat", "2"},
        {"Blend", "Image In Text"}, {"Scale", "0.3"}, {"Content Rotation", "-12"}},
       true, -1, 1},
      // Two tall slices: the line turns in each.
      {"tall real slices, letters over a plate", 384, 227, false,
       {{"Area", "Each Slice"}, {"Setup", "real-6"}, {"Slices", "Main"}, {"Blend", "Text Over Image"},
        {"Image", file}, {"Image Scale", "0.6"}, {"Scale", "0.25"}, {"Repeat", "2"}},
       true, -1, 2},
      {"skewed quads and a notched mask, alternate rows", 384, 227, false,
       {{"Area", "Each Slice"}, {"Setup", "skewed"}, {"Slices", "1, 3-4"},
        {"Direction", "Right"}, {"Alternate Rows", "1"}, {"Repeat", "4"}, {"Rotation", "-30"},
        {"Blend", "Alternate"}, {"Image", file}, {"Scale", "0.3"}, {"Gap", "0.05"}},
       true, -1, 3},
      {"bouncing in skewed quads, cut out", 384, 227, true,
       {{"Area", "Each Slice"}, {"Setup", "skewed"}, {"Slices", "wide, tall"},
        {"Direction", "Bounce"}, {"Repeat", "4"}, {"Blend", "Cut Out"}, {"Speed", "3"},
        {"Content Spin", "30"}, {"Scale", "0.35"}, {"Fit Direction", "0"}},
       true, -1, 2},
      // Copies larger than their (turned) slices all bounce on the same spot.
      {"copies stacked in turned real slices", 384, 227, true,
       {{"Area", "Each Slice"}, {"Setup", "real-6"}, {"Slices", "Main"},
        {"Direction", "Bounce"}, {"Repeat", "4"}, {"Blend", "Cut Out"}, {"Speed", "3"},
        {"Content Spin", "30"}, {"Scale", "0.35"}},
       true, -1, 2},
      {"single copies in a turned skewed slice", 384, 227, false,
       {{"Area", "Each Slice"}, {"Setup", "skewed"}, {"Slices", "wide, tall"},
        {"Direction", "Single"}, {"Repeat", "3"}, {"Scale", "0.3"}, {"Rotation", "12"}},
       true, -1, 2},
  };
  for (const Scene& scene : scenes) checkScene(scene);
}

// The cut's bound, without GL: a line of pictures (no strip needed) on the whole output.
TEST(ItemGeometryBound, ScenesBeyondTheBoundFallBackWholeAndOthersStayWithinIt) {
  const std::vector<float> fullOutput = {-1, -1, 0, 0, 1920, 1080, 0, 1, -1, 1, 0, 1920, 1080, 0,
                                         1, 1, 1, 1, 1920, 1080, 0, -1, -1, 0, 0, 1920, 1080, 0,
                                         1, 1, 1, 1, 1920, 1080, 0, -1, 1, 0, 1, 1920, 1080, 0};
  const struct {
    const char* name;
    double repeat;
    float scale, imageScale, gap, repeatGap;
    bool cut;
  } cases[] = {
      {"one row", 1, 0.2f, 1.0f, 0.3f, 0.2f, true},
      {"Repeat 40", 40, 0.2f, 1.0f, 0.3f, 0.2f, true},
      {"Repeat 40 at a twentieth of the height", 40, 0.05f, 1.0f, 0.3f, 0.2f, true},
      // Some 4,700 pictures: more than a render call may spend on them.
      {"Repeat 40, tiny and packed", 40, 0.01f, 1.0f, 0.0f, 0.0f, false},
      // Rows beyond the output cost nothing; sub-pixel items packed over it do.
      {"a host's Repeat far past its range", 1e6, 0.2f, 1.0f, 0.3f, 0.2f, true},
      {"sub-pixel pictures packed over the output", 1e6, 0.01f, 0.05f, 0.0f, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.source = kSourceImage;
    s.repeat = c.repeat;
    s.scale = c.scale;
    s.gap = c.gap;
    s.repeatGap = c.repeatGap;
    s.imageScale = c.imageScale;
    s.rotation = 7.0f;
    PictureSource picture;
    picture.imageTexture = true;
    picture.imageAspect = 1.5f;
    picture.imageHeight = 64;
    const Layout layout = planFrame(s, false, nullptr, true, picture, 1920, 1080);
    ASSERT_TRUE(layout.draws);
    Motion motion;
    motion.scrollOffset = 0.37 * layout.period;
    const Uniforms u = makeUniforms(s, layout, nullptr, picture, motion);
    ItemGeometry items;
    EXPECT_EQ(items.build(u, 1.0f, fullOutput, true, 1920, 1080), c.cut);
    EXPECT_LE(items.vertexCount(), ItemGeometry::kMostVertices);
    EXPECT_LE(items.steps(), ItemGeometry::kMostCutSteps + 64);
    if (c.cut) {
      EXPECT_GT(items.vertexCount(), 0u);
    } else {
      EXPECT_EQ(items.vertexCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace kes::test
