// Text drawn far larger than its strip, through the whole plug-in at 1920x1080 with
// "Scale" 1 (a line 1080 pixels high): the corner of an "L" turned a little stays sharp,
// its straight edges stay straight, narrow and smoothly shaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "tests/scroller/wordloop_support.h"
#include "tests/support/gl_context.h"

namespace kes::test {
namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<double> a;  // coverage 0..1, y up
  double at(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return a[static_cast<size_t>(y) * w + x];
  }
  // Pixel centres at integer + 0.5.
  double sample(double x, double y) const {
    const double qx = x - 0.5, qy = y - 0.5;
    const int ix = static_cast<int>(std::floor(qx)), iy = static_cast<int>(std::floor(qy));
    const double fx = qx - ix, fy = qy - iy;
    return (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
           (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
  }
};

// Where a row (or column) of pixels first rises through `level`, from its start, in
// pixel coordinates; NaN when it never does.
double firstCrossing(const Image& im, int line, bool row, double level, int from, int to) {
  double prev = row ? im.at(from, line) : im.at(line, from);
  for (int i = from + 1; i < to; ++i) {
    const double v = row ? im.at(i, line) : im.at(line, i);
    if (prev < level && v >= level) return i - 1 + 0.5 + (level - prev) / (v - prev);
    prev = v;
  }
  return NAN;
}

struct Fit {
  double a = 0, b = 0;    // u = a + b * t
  double peakToPeak = 0;  // of the residuals, along u
};
Fit fitLine(const std::vector<std::pair<double, double>>& tu) {
  double st = 0, su = 0, stt = 0, stu = 0;
  const double n = static_cast<double>(tu.size());
  for (auto [t, u] : tu) st += t, su += u, stt += t * t, stu += t * u;
  Fit f;
  f.b = (n * stu - st * su) / (n * stt - st * st);
  f.a = (su - f.b * st) / n;
  double lo = 1e30, hi = -1e30;
  for (auto [t, u] : tu) {
    const double r = u - (f.a + f.b * t);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  f.peakToPeak = hi - lo;
  return f;
}

// One still "L" in DejaVu Sans Regular; false when the font is not installed.
bool holdStillL(Rig& rig) {
  const ParamSpec& fonts = rig.plugin->paramSpec(rig.index("Font"));
  if (std::find(fonts.options.begin(), fonts.options.end(), "DejaVu Sans") == fonts.options.end())
    return false;
  rig.choose("Font", "DejaVu Sans");
  rig.choose("Font Style", "Regular");
  rig.setText("Text", "L");
  rig.choose("Direction", "Single");
  rig.set("Speed", 0.0f);
  return true;
}

class MagnifiedText : public ::testing::Test {
 protected:
  void SetUp() override { KES_REQUIRE_GL(); }
};

TEST_F(MagnifiedText, CornerAndEdgesOfAnLStaySharp) {
  Rig rig(Variant::Source, 1920, 1080);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  if (!holdStillL(rig)) GTEST_SKIP() << "DejaVu Sans is not installed";
  rig.set("Scale", 1.0f);
  rig.set("Content Rotation", 4.0f);  // edges a little off the pixel grid
  ASSERT_TRUE(rig.frame());
  ASSERT_TRUE(rig.plugin->stripRequest().magnified);
  ASSERT_TRUE(rig.waitForText());
  ASSERT_TRUE(rig.plugin->text().current().multiChannel);
  ASSERT_TRUE(rig.frame(0.0));

  Image im;
  im.w = rig.target.width();
  im.h = rig.target.height();
  const std::vector<uint8_t> px = rig.target.read();
  im.a.resize(static_cast<size_t>(im.w) * im.h);
  int x0 = im.w, x1 = 0, y0 = im.h, y1 = 0;
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      const double v = px[(static_cast<size_t>(y) * im.w + x) * 4 + 3] / 255.0;
      im.a[static_cast<size_t>(y) * im.w + x] = v;
      if (v > 0.5) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  ASSERT_GT(y1 - y0, 600) << "the L is about 790 pixels tall";
  const int w = x1 - x0, h = y1 - y0;

  // The stem's outer edge, row by row above the bar, and the bar's lower edge, column by
  // column right of the stem.
  std::vector<std::pair<double, double>> stem, bar;
  std::vector<double> widths;
  std::set<int> levels;
  for (int y = y0 + h * 3 / 10; y < y0 + h * 9 / 10; ++y) {
    const double x = firstCrossing(im, y, true, 0.5, x0 - 20, x0 + w / 2);
    if (std::isnan(x)) continue;
    stem.push_back({y, x});
    const double lo = firstCrossing(im, y, true, 0.1, x0 - 20, x0 + w / 2);
    const double hi = firstCrossing(im, y, true, 0.9, x0 - 20, x0 + w / 2);
    widths.push_back(hi - lo);
    for (int k = static_cast<int>(x) - 3; k <= static_cast<int>(x) + 3; ++k) {
      const int v = px[(static_cast<size_t>(y) * im.w + k) * 4 + 3];
      if (v > 0 && v < 255) levels.insert(v);
    }
  }
  for (int x = x0 + w * 5 / 10; x < x0 + w * 9 / 10; ++x) {
    const double y = firstCrossing(im, x, false, 0.5, y0 - 20, y0 + h / 2);
    if (!std::isnan(y)) bar.push_back({x, y});
  }
  ASSERT_GT(stem.size(), 300u);
  ASSERT_GT(bar.size(), 150u);
  const Fit s = fitLine(stem), b = fitLine(bar);  // x = s.a + s.b y;  y = b.a + b.b x
  EXPECT_LT(s.peakToPeak, 0.5) << "the stem's edge wobbles";
  EXPECT_LT(b.peakToPeak, 0.5) << "the bar's edge wobbles";
  std::sort(widths.begin(), widths.end());
  const double width = widths[widths.size() / 2];
  EXPECT_LT(width, 1.8) << "edge width, 90 % to 10 %";
  EXPECT_GT(width, 0.4) << "an edge without anti-aliasing";
  EXPECT_GE(levels.size(), 16u) << "distinct alpha values across the edge";

  // The corner where the two lines meet, and how far along the diagonal into the letter
  // the drawn edge passes: about 0.3 pixels for an ideal box-filtered corner.
  const double cy = (b.a + b.b * s.a) / (1 - b.b * s.b);
  const double cx = s.a + s.b * cy;
  double dx = 1, dy = 1;  // inwards: right of the stem, above the bar
  const double len = std::hypot(dx, dy);
  dx /= len, dy /= len;
  double cutBack = NAN;
  for (double t = -4; t < 8; t += 1.0 / 32) {
    if (im.sample(cx + t * dx, cy + t * dy) >= 0.5) {
      cutBack = t;
      break;
    }
  }
  ASSERT_FALSE(std::isnan(cutBack));
  EXPECT_LT(cutBack, 0.7) << "the corner is rounded off";
  EXPECT_GT(cutBack, -0.5) << "the corner sticks out";
  RecordProperty("cutBack", std::to_string(cutBack));
  RecordProperty("edgeWidth", std::to_string(width));
  RecordProperty("alphaLevels", std::to_string(levels.size()));
  RecordProperty("wobble", std::to_string(std::max(s.peakToPeak, b.peakToPeak)));
}

// The widest "Outline" (0.3 of the line height) around magnified text: drawn from the
// true distance, as wide as asked.
TEST_F(MagnifiedText, WidestOutlineKeepsItsWidth) {
  Rig rig(Variant::Source, 1920, 1080);
  ASSERT_EQ(rig.initResult, ffgl::FF_SUCCESS);
  if (!holdStillL(rig)) GTEST_SKIP() << "DejaVu Sans is not installed";
  rig.set("Scale", 0.8f);  // 864 px: the outline stays inside the frame
  rig.set("Outline", 0.3f);
  rig.set("Outline Color", 1.0f);  // red
  ASSERT_TRUE(rig.frame());
  ASSERT_TRUE(rig.waitForText());
  ASSERT_TRUE(rig.plugin->text().current().multiChannel);
  ASSERT_TRUE(rig.frame(0.0));
  const std::vector<uint8_t> px = rig.target.read();
  const int w = rig.target.width(), y = rig.target.height() / 2 + 100;  // through the stem
  auto crossing = [&](int channel) {
    for (int x = 1; x < w; ++x) {
      const double a = px[(size_t(y) * w + x - 1) * 4 + channel], b = px[(size_t(y) * w + x) * 4 + channel];
      if (a < 127.5 && b >= 127.5) return x - 0.5 + (127.5 - a) / (b - a);
    }
    return double(NAN);
  };
  const double outer = crossing(3), text = crossing(1);  // alpha; green is the white text only
  ASSERT_FALSE(std::isnan(outer) || std::isnan(text));
  EXPECT_NEAR(text - outer, 0.3 * 864, 2.0);
}

}  // namespace
}  // namespace kes::test
