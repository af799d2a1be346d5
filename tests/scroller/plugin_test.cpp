// Both Wordloop libraries as a host sees them: the parameter list through plugMain, and
// scenes drawn end to end by the test host at a small size. Each scene is checked where
// it matters (where ink is and is not, and its colours) and against a golden frame, which
// the Windows build under Wine must match as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;

// Golden PNGs are read from, and with KES_UPDATE_GOLDEN written to, the fixtures directory under
// KES_SOURCE_DIR, one file per scene name.
const std::string kGoldenDir = std::string(KES_SOURCE_DIR) + "/tests/fixtures/scroller/";
// Default scene size; the two tall scenes swap these to 90 by 160.
constexpr int kWidth = 160, kHeight = 90;

// Channels are held as int so that differences and thresholds in the checks below do no unsigned
// wrap-around.
struct Rgba {
  int r, g, b, a;
};
// The precondition is that x and y lie inside the picture, since nothing is bounds-checked. Pixels
// are stored row-major, four bytes each, so in a 160-wide picture (3, 2) starts at byte
// (2*160+3)*4 = 1292.
Rgba at(const Picture& p, int x, int y) {  // y from the top
  const uint8_t* q = &p.rgba[size_t(y * p.width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

// Counts pixels that satisfy `test`, inside [x0, x1) x [y0, y1) (y from the top).
int count(const Picture& p, const std::function<bool(Rgba)>& test, int x0 = 0, int y0 = 0,
          int x1 = -1, int y1 = -1) {
  // A negative end means "to the far edge". A range with x0 >= x1 or y0 >= y1 visits nothing and
  // counts 0.
  if (x1 < 0) x1 = p.width;
  if (y1 < 0) y1 = p.height;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += test(at(p, x, y)) ? 1 : 0;
  return n;
}

// Each colour test wants one channel above 200, the other two below 60 and alpha above 200, so
// antialiased edge pixels that blend two colours usually match none of them.
bool isRed(Rgba c) { return c.r > 200 && c.g < 60 && c.b < 60 && c.a > 200; }
bool isGreen(Rgba c) { return c.g > 200 && c.r < 60 && c.b < 60 && c.a > 200; }
bool isBlue(Rgba c) { return c.b > 200 && c.r < 60 && c.g < 60 && c.a > 200; }
// isClear is fully transparent zero, while isBlack is opaque black. hasInk counts anything with
// some alpha except opaque black, so a black background is not ink, but semi-transparent black is.
bool isClear(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }
bool isBlack(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 255; }
bool hasInk(Rgba c) { return c.a > 0 && !isBlack(c); }

// Bounding box of the pixels that satisfy `test`: x0, y0, x1, y1 (inclusive), y from the top.
std::array<int, 4> box(const Picture& p, const std::function<bool(Rgba)>& test) {
  // The box starts inverted, so if no pixel matches, x1 and y1 stay -1 and x0 and y0 stay at width
  // and height. Callers can test b[2] >= 0, as fx_outline_widest does.
  std::array<int, 4> b{p.width, p.height, -1, -1};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (test(at(p, x, y))) {
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      }
  return b;
}

// Separate runs of rows that hold ink.
int inkBands(const Picture& p, bool acrossRows) {
  int bands = 0;
  bool inside = false;
  // With acrossRows each row is scanned top to bottom, otherwise each column left to right. Each
  // line counts as inked if any one pixel in it has ink.
  const int n = acrossRows ? p.height : p.width;
  for (int i = 0; i < n; ++i) {
    const bool ink = acrossRows ? count(p, hasInk, 0, i, p.width, i + 1) > 0
                                : count(p, hasInk, i, 0, i + 1, p.height) > 0;
    // A band is counted only on the step from an empty line to an inked one. For example, lines
    // inked as 0,1,1,0,1 give 2 bands.
    if (ink && !inside) ++bands;
    inside = ink;
  }
  return bands;
}

// Builds an opaque single-colour picture. It serves as the blue video input and as the green
// picture file.
Picture solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Picture p;
  p.width = w, p.height = h;
  p.rgba.resize(size_t(w * h) * 4);
  for (size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i] = r, p.rgba[i + 1] = g, p.rgba[i + 2] = b, p.rgba[i + 3] = 255;
  return p;
}

// KES_WORDLOOP_FX names the effect build and KES_WORDLOOP the source build; every test picks
// between them with this.
const char* pluginPath(bool effect) { return effect ? KES_WORDLOOP_FX : KES_WORDLOOP; }

class PluginTest : public testing::Test {
 protected:
  // Both tests load plugins into FfglHost, so each one first goes through KES_REQUIRE_GL from the
  // GL support header.
  void SetUp() override { KES_REQUIRE_GL(); }
};

TEST_F(PluginTest, ParameterListOfBothBuilds) {
  // One expected parameter. def, lo and hi are checked as shown below, and a negative def or hi
  // switches off the default check or the option-count check for that entry.
  struct Expect {
    const char* name;
    uint32_t type;
    const char* group;
    float def, lo, hi;
  };
  // Lists the effect build's whole parameter list in order, 39 entries. The source build expects
  // the same list with "Use Video" and "Background" removed, giving 37.
  const std::vector<Expect> fx = {
      {"Source", 11, "Content", 0, 0, 1},       {"Blend", 11, "Content", 0, 0, 4},
      {"Text", 100, "Content", 0, 0, 1},        {"Font", 11, "Content", -1, 0, -1},
      {"Font Style", 11, "Content", 1, 0, 3},   {"Letter Space", 10, "Content", 0, -0.3f, 2},
      {"Stack Letters", 0, "Content", 0, 0, 1}, {"Image", 14, "Content", 0, 0, 1},
      {"Restart GIF", 1, "Content", 0, 0, 1},   {"Use Video", 11, "Content", 0, 0, 1},
      {"Scale", 10, "Control", 0.2f, 0.01f, 2}, {"Position X", 10, "Control", 0.5f, -0.5f, 1.5f},
      {"Position Y", 10, "Control", 0.5f, -0.5f, 1.5f},
      {"Direction", 11, "Control", 0, 0, 5},    {"Speed", 10, "Control", 1, 0, 10},
      {"Rotation", 10, "Control", 0, -180, 180}, {"Gap", 10, "Control", 0.3f, 0, 5},
      {"Text Scale", 10, "Control", 1, 0.05f, 4}, {"Image Scale", 10, "Control", 1, 0.05f, 4},
      {"Content Rotation", 10, "Control", 0, -180, 180},
      {"Content Spin", 10, "Control", 0, -720, 720}, {"Reset", 1, "Control", 0, 0, 1},
      {"Repeat", 13, "Repeat", 1, 1, 40},       {"Repeat Gap", 10, "Repeat", 0.2f, 0, 5},
      {"Alternate Rows", 0, "Repeat", 0, 0, 1}, {"Text Color", 2, "Look", 1, 0, 1},
      {"Text Color G", 3, "Look", 1, 0, 1},     {"Text Color B", 4, "Look", 1, 0, 1},
      {"Text Color A", 203, "Look", 1, 0, 1},   {"Outline", 10, "Look", 0, 0, 0.3f},
      {"Outline Color", 2, "Look", 0, 0, 1},    {"Outline Color G", 3, "Look", 0, 0, 1},
      {"Outline Color B", 4, "Look", 0, 0, 1},  {"Outline Color A", 203, "Look", 1, 0, 1},
      {"Area", 11, "Slices", 0, 0, 1},          {"Fit Direction", 0, "Slices", 1, 0, 1},
      {"Slices", 100, "Slices", 0, 0, 1},       {"Setup", 100, "Slices", 0, 0, 1},
      {"Background", 11, "Background", 0, 0, 2},
  };
  // Runs the same checks against the effect build first, then the source build, each with its own
  // host.
  for (bool effect : {true, false}) {
    SCOPED_TRACE(effect ? "wordloop_fx" : "wordloop");
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(pluginPath(effect), error)) << error;
    // The ID and name are compared as fixed spans of 4 and 14 bytes, so no terminating zero is
    // needed in the info struct.
    EXPECT_EQ(std::string(host.info().PluginUniqueID, 4), effect ? "QWR2" : "QWR1");
    EXPECT_EQ(host.info().PluginType, effect ? 0u : 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.info().PluginName), 14),
              "Plex9 Wordloop");
    ASSERT_NE(host.extendedInfo(), nullptr);
    EXPECT_STREQ(host.extendedInfo()->Description,
                 "Plex9 Wordloop - infinite scroll of text and logo: rows, rotation, stacked "
                 "letters, bounce; whole output or every slice.");
    // rfind with position 0 only matches at the start, so this is a starts-with test on About.
    EXPECT_EQ(std::string(host.extendedInfo()->About).rfind("Moriven - ", 0), 0u);

    std::vector<Expect> expected;
    for (const Expect& e : fx)
      if (effect || (std::string(e.name) != "Use Video" && std::string(e.name) != "Background"))
        expected.push_back(e);
    const auto& params = host.params();
    // Because the size is asserted equal to the expected list, expected[i] below is always in
    // range.
    ASSERT_EQ(params.size(), effect ? 39u : 37u);
    for (size_t i = 0; i < params.size(); ++i) {
      const Expect& e = expected[i];
      SCOPED_TRACE(e.name);
      // In the source build, with "Use Video" (index 9) gone, "Scale" must sit at index 9 rather
      // than 10.
      EXPECT_EQ(params[i].index, uint32_t(i));  // no gaps where the effect's two stand
      // Only the first 16 characters of each name are compared.
      EXPECT_EQ(params[i].name.substr(0, 16), std::string(e.name).substr(0, 16));
      EXPECT_EQ(params[i].type, e.type);
      EXPECT_EQ(params[i].group, e.group);
      // Ranges are checked only for types 10 and 13. Other types check just the default, and skip
      // it for types 100 and 14 or when def is negative, as for Font.
      if (e.type == 10 || e.type == 13) {
        EXPECT_FLOAT_EQ(params[i].defaultValue, e.def);
        EXPECT_FLOAT_EQ(params[i].minValue, e.lo);
        EXPECT_FLOAT_EQ(params[i].maxValue, e.hi);
      } else if (e.type != 100 && e.type != 14 && e.def >= 0) {
        EXPECT_FLOAT_EQ(params[i].defaultValue, e.def);
      }
      // An option list must hold hi+1 entries. For example, Direction with hi 5 needs the six
      // names checked below, and Blend with hi 4 needs five.
      if (e.type == 11 && e.hi >= 0) {
        EXPECT_EQ(params[i].options.size(), size_t(e.hi) + 1);
      }
    }
    // The Font option count is not fixed here; it only has to be non-empty.
    const int font = host.findParam("Font");
    ASSERT_GE(font, 0);
    EXPECT_GT(params[size_t(font)].options.size(), 0u);
    EXPECT_EQ(params[size_t(host.findParam("Text"))].defaultText, "Kestrune");
    EXPECT_EQ(params[size_t(host.findParam("Slices"))].defaultText, "all");
    EXPECT_EQ(params[size_t(host.findParam("Image"))].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "bmp", "tga", "psd"}));
    EXPECT_EQ(params[size_t(host.findParam("Direction"))].options,
              (std::vector<std::string>{"Left", "Right", "Up", "Down", "Bounce", "Single"}));

    // What the host shows for values.
    ASSERT_TRUE(host.instantiate(32, 18, error)) << error;
    // Each row sets a value string and expects the host's display text. Out-of-list values like
    // Blend 7 or Direction -2 must still show a named option, Repeat 2.5 shows as 3, and Scale
    // shows three decimals.
    const struct {
      const char* name;
      const char* value;
      const char* shown;
    } display[] = {{"Blend", "3", "Text Over Image"}, {"Blend", "7", "Cut Out"},
                   {"Repeat", "2.5", "3"},           {"Scale", "0.25", "0.250"},
                   {"Text", "Hi there", "Hi there"}, {"Direction", "-2", "Left"}};
    for (const auto& d : display) {
      ASSERT_TRUE(host.setParam(d.name, d.value, error)) << error;
      EXPECT_EQ(host.display(uint32_t(host.findParam(d.name))), d.shown) << d.name;
    }
    host.deinstantiate();
    host.unload();
  }
}

// Describes one rendered scene. params are applied after the shared base ones, check runs on the
// settled frame, and the frame is then compared with the golden file named after the scene.
struct Scene {
  const char* name;
  bool effect;
  std::vector<std::pair<const char*, const char*>> params;
  bool expectInk;
  std::function<void(const Picture&)> check;
  int width = kWidth, height = kHeight;
  // Input is only fed to effect builds, and only kBlue is told apart, so kNone on an effect scene
  // would get the test pattern.
  enum Input { kPattern, kBlue, kNone } input = kPattern;
  bool withPicture = false;  // a solid green picture file as "Image"
};

// Frames until the background work is done: for a scene with ink, the same frame many
// times over after the ink first showed.
bool renderSettled(FfglHost& host, bool expectInk, Picture& out, std::string& error) {
  // Returns after 25 equal comparisons in a row, that is 26 identical frames, within 60 seconds.
  // For ink scenes, it also needs ink to have been seen at least once.
  Picture previous;
  int same = 0;
  bool inkSeen = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (!host.renderFrame(out, error)) return false;
    // Once ink has been seen it stays seen, so the full-frame count runs only until the first
    // inked frame.
    if (!inkSeen && expectInk) inkSeen = count(out, hasInk) > 0;
    // The first frame is compared against an empty picture, so the run of identical frames starts
    // counting from the second frame.
    same = (previous.rgba == out.rgba) ? same + 1 : 0;
    previous = out;
    if ((inkSeen || !expectInk) && same >= 25) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  // The error says which condition failed: ink never appearing, or frames never settling.
  error = expectInk && !inkSeen ? "no ink ever showed" : "frames never settled";
  return false;
}

void compareWithGolden(const std::string& name, const Picture& frame) {
  const std::string path = kGoldenDir + name + ".png";
  // Any value of the variable, even an empty one, rewrites the golden file from this frame and
  // skips the comparison.
  if (std::getenv("KES_UPDATE_GOLDEN")) {
    ASSERT_TRUE(tools::writePng(path, frame));
    return;
  }
  Picture golden;
  std::string error;
  ASSERT_TRUE(tools::readPng(path, golden, error)) << error;
  ASSERT_EQ(golden.width, frame.width);
  ASSERT_EQ(golden.height, frame.height);
  int differing = 0, worst = 0;
  // Each pixel's difference is its largest channel difference. For example, golden (10,20,30,255)
  // against frame (11,20,28,255) gives 2, which still passes. The count of differing pixels is
  // only printed; the limit applies to the worst difference.
  for (size_t i = 0; i < golden.rgba.size(); i += 4) {
    int d = 0;
    for (size_t c = 0; c < 4; ++c) d = std::max(d, std::abs(int(golden.rgba[i + c]) - int(frame.rgba[i + c])));
    differing += d > 0 ? 1 : 0;
    worst = std::max(worst, d);
  }
  std::printf("%s: %d of %d pixels differ from the golden frame, by at most %d\n", name.c_str(),
              differing, frame.width * frame.height, worst);
  EXPECT_LE(worst, 2) << name;
}

TEST_F(PluginTest, ScenesDrawWhereAndWhatTheyShould) {
  // The temporary directory holds a 40 by 20 opaque green PNG, whose path is set as "Image" for
  // scenes with withPicture.
  TempDir dir;
  const std::string green = dir.file("green.png");
  ASSERT_TRUE(tools::writePng(green, solid(40, 20, 0, 255, 0)));

  // These are set on every scene before its own params, so a scene can override them, as the empty
  // Text ones do. Every scene draws "HI" in red (1,0,0) at Speed 0.
  const std::vector<std::pair<const char*, const char*>> base = {
      {"Font", "DejaVu Sans"}, {"Speed", "0"}, {"Text", "HI"}, {"Text Color", "1"},
      {"Text Color G", "0"}, {"Text Color B", "0"}};
  const std::vector<Scene> scenes = {
      {"source_text", false, {}, true,
       [](const Picture& p) {
         // One line across the middle: red letters, transparent above and below.
         const auto b = box(p, hasInk);
         EXPECT_GT(count(p, isRed), 100);
         EXPECT_EQ(b[0], 0);
         EXPECT_EQ(b[2], p.width - 1);
         // The line's vertical centre must lie within 3 px of the middle, and its height under a
         // third of the frame, which is 30 px at 90 high.
         EXPECT_NEAR((b[1] + b[3]) / 2.0, p.height / 2.0, 3);
         EXPECT_LT(b[3] - b[1], p.height / 3);
         // Every pixel in the rows above the top of the ink must be fully transparent.
         EXPECT_EQ(count(p, isClear, 0, 0, p.width, b[1]), p.width * b[1]);
         EXPECT_EQ(inkBands(p, true), 1);
       }},
      {"source_nothing", false, {{"Text", ""}}, false,
       [](const Picture& p) { EXPECT_EQ(count(p, isClear), p.width * p.height); }},
      {"source_rows", false, {{"Repeat", "3"}, {"Repeat Gap", "0.5"}, {"Scale", "0.15"}}, true,
       [](const Picture& p) { EXPECT_EQ(inkBands(p, true), 3); }},
      {"fx_transparent_nothing", true, {{"Text", ""}, {"Background", "Transparent"}}, false,
       [](const Picture& p) { EXPECT_EQ(count(p, isClear), p.width * p.height); }},
      {"fx_black_nothing", true, {{"Text", ""}, {"Background", "Black"}}, false,
       [](const Picture& p) { EXPECT_EQ(count(p, isBlack), p.width * p.height); }},
      {"fx_video_nothing", true, {{"Text", ""}, {"Background", "Video"}}, false,
       [](const Picture& p) {
         const Picture input = tools::testPattern(p.width, p.height);
         int off = 0;
         // Counts single channels, not pixels, that differ from the input pattern by more than 2.
         // With no text, the video must pass through unchanged.
         for (size_t i = 0; i < p.rgba.size(); ++i) off += std::abs(int(p.rgba[i]) - int(input.rgba[i])) > 2;
         EXPECT_EQ(off, 0);
       }},
      {"fx_outline", true,
       {{"Background", "Black"}, {"Outline", "0.1"}, {"Outline Color G", "1"},
        {"Direction", "Single"}},
       true,
       [](const Picture& p) {
         EXPECT_GT(count(p, isRed), 50);
         EXPECT_GT(count(p, isGreen), 50);
         // The outline lies around the letters: its box contains the letters' box.
         const auto r = box(p, isRed), g = box(p, isGreen);
         // The outline box must reach strictly further left and right than the red letters.
         EXPECT_LT(g[0], r[0]);
         EXPECT_GT(g[2], r[2]);
       }},
      {"fx_outline_widest", true,
       {{"Background", "Black"}, {"Outline", "0.3"}, {"Outline Color G", "1"},
        {"Direction", "Single"}},
       true,
       [](const Picture& p) {
         // Never a filled rectangle: the corners of the outline's box stay black.
         const auto g = box(p, [](Rgba c) { return c.g > 100 && c.r < 60; });
         // If no green-ish pixel was found, g[2] stays -1, and the corner reads would use
         // out-of-range coordinates.
         ASSERT_GE(g[2], 0);
         for (auto [x, y] : {std::pair{g[0], g[1]}, {g[2], g[1]}, {g[0], g[3]}, {g[2], g[3]}})
           EXPECT_TRUE(isBlack(at(p, x, y))) << x << "," << y;
       }},
      {"fx_bounce", true,
       {{"Background", "Black"}, {"Direction", "Bounce"}, {"Repeat", "3"}, {"Scale", "0.2"}},
       true,
       [](const Picture& p) {
         // Copies stay inside the area: nothing touches the border.
         EXPECT_GT(count(p, isRed), 50);
         const auto b = box(p, hasInk);
         // All four edges of the ink box must stay at least one pixel in from the frame border.
         EXPECT_GT(b[0], 0);
         EXPECT_GT(b[1], 0);
         EXPECT_LT(b[2], p.width - 1);
         EXPECT_LT(b[3], p.height - 1);
       }},
      {"source_tall_turned", false, {{"Scale", "0.15"}}, true,
       [](const Picture& p) {
         // A tall output lays the line out along its height: a vertical band of ink.
         const auto b = box(p, hasInk);
         // At 90 by 160, the ink must span more than 144 rows and be narrower than 45 columns.
         EXPECT_GT(b[3] - b[1], p.height * 9 / 10);
         EXPECT_LT(b[2] - b[0], p.width / 2);
         EXPECT_EQ(inkBands(p, false), 1);
       },
       90, 160},
      {"source_tall_unturned", false, {{"Scale", "0.15"}, {"Fit Direction", "0"}}, true,
       [](const Picture& p) {
         const auto b = box(p, hasInk);
         // With Fit Direction 0, the line stays horizontal even on a tall output, spanning more
         // than 81 of the 90 columns.
         EXPECT_GT(b[2] - b[0], p.width * 9 / 10);
         EXPECT_LT(b[3] - b[1], p.height / 3);
       },
       90, 160},
      {"fx_video_in_text", true,
       {{"Background", "Black"}, {"Use Video", "As Image"}, {"Blend", "Image In Text"}}, true,
       [](const Picture& p) {
         // The letters show the (blue) video; no red text colour anywhere.
         EXPECT_GT(count(p, isBlue), 100);
         EXPECT_EQ(count(p, isRed), 0);
       },
       kWidth, kHeight, Scene::kBlue},
      {"fx_text_over_plate", true,
       {{"Background", "Black"}, {"Blend", "Text Over Image"}, {"Direction", "Single"}}, true,
       [](const Picture& p) {
         // The green plate's box must contain the red text's box on all four sides.
         const auto plate = box(p, isGreen), text = box(p, isRed);
         EXPECT_GT(count(p, isGreen), 200);
         EXPECT_GT(count(p, isRed), 50);
         EXPECT_LE(plate[0], text[0]);
         EXPECT_GE(plate[2], text[2]);
         EXPECT_LE(plate[1], text[1]);
         EXPECT_GE(plate[3], text[3]);
       },
       kWidth, kHeight, Scene::kPattern, true},
      {"fx_cut_out", true,
       {{"Background", "Black"}, {"Blend", "Cut Out"}, {"Direction", "Single"}}, true,
       [](const Picture& p) {
         // A green plate with black letter holes, and no text colour.
         const auto plate = box(p, isGreen);
         EXPECT_GT(count(p, isGreen), 200);
         EXPECT_EQ(count(p, isRed), 0);
         // The count's end bounds are exclusive, hence the +1 on the inclusive plate box. More
         // than 20 black pixels inside it stand for letter holes.
         EXPECT_GT(count(p, isBlack, plate[0], plate[1], plate[2] + 1, plate[3] + 1), 20);
       },
       kWidth, kHeight, Scene::kPattern, true},
      {"fx_turned_copies", true,
       {{"Background", "Black"}, {"Direction", "Single"}, {"Repeat", "2"}, {"Rotation", "30"},
        {"Content Rotation", "-20"}, {"Blend", "Alternate"}, {"Outline", "0.05"},
        {"Outline Color B", "1"}, {"Scale", "0.3"}},
       true,
       [](const Picture& p) {
         EXPECT_GT(count(p, isRed), 50);
         EXPECT_GT(count(p, isGreen), 100);
         EXPECT_GT(count(p, isBlue), 10);
       },
       kWidth, kHeight, Scene::kPattern, true},
      {"fx_crowded_rows", true,
       {{"Background", "Black"}, {"Gap", "0"}, {"Repeat Gap", "0"}, {"Repeat", "3"},
        {"Blend", "Image In Text"}, {"Outline", "0.1"}, {"Content Rotation", "15"},
        {"Alternate Rows", "1"}, {"Direction", "Up"}},
       true,
       [](const Picture& p) {
         // Letters filled with the green picture; no text colour.
         EXPECT_GT(count(p, isGreen), 200);
         EXPECT_EQ(count(p, isRed), 0);
       },
       kWidth, kHeight, Scene::kPattern, true},
      {"source_alternate_picture", false,
       {{"Blend", "Alternate"}, {"Scale", "0.25"}}, true,
       [](const Picture& p) {
         EXPECT_GT(count(p, isGreen), 100);
         EXPECT_GT(count(p, isRed), 50);
         // The top 5 rows must be fully transparent.
         EXPECT_EQ(count(p, isClear, 0, 0, p.width, 5), p.width * 5);
       },
       kWidth, kHeight, Scene::kNone, true},
  };

  // Each scene gets a fresh host. An ASSERT failure here returns from the whole test and skips the
  // remaining scenes.
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    FfglHost host;
    std::string error;
    ASSERT_TRUE(host.load(pluginPath(scene.effect), error)) << error;
    ASSERT_TRUE(host.instantiate(scene.width, scene.height, error)) << error;
    if (scene.effect) {
      // fx_video_nothing compares its output against testPattern at the same size, so it depends
      // on this input choice.
      const Picture input = scene.input == Scene::kBlue
                                ? solid(scene.width, scene.height, 0, 0, 255)
                                : tools::testPattern(scene.width, scene.height);
      ASSERT_TRUE(host.setInput(input));
    }
    // Order matters: base first, then the scene's own values, then the picture, so later settings
    // win.
    for (const auto& [name, value] : base) ASSERT_TRUE(host.setParam(name, value, error)) << error;
    for (const auto& [name, value] : scene.params)
      ASSERT_TRUE(host.setParam(name, value, error)) << error;
    if (scene.withPicture) {
      ASSERT_TRUE(host.setParam("Image", green, error)) << error;
    }
    Picture frame;
    // Only a settled frame is checked. Failures inside compareWithGolden return from that helper
    // alone, so stateFaults are still reported.
    ASSERT_TRUE(renderSettled(host, scene.expectInk, frame, error)) << error;
    scene.check(frame);
    compareWithGolden(scene.name, frame);
    // Each fault the host recorded becomes a separate non-fatal failure for this scene.
    for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
    host.deinstantiate();
    host.unload();
  }
}

}  // namespace
}  // namespace kes::test
