// The area mesh on the headless context: the vertices it uploads for the full output and
// for host slices (rectangles, skews, real masks, thin slices, any output size), the
// fallbacks to the full output, and when it rebuilds, also through the live watcher.
#include "scroller/area_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "frame/gl_program.h"
#include "slices/slice_geometry.h"
#include "slices/slice_watcher.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"

namespace kes {
namespace {

using test::rect;

struct Vertex {
  float x, y, u, v, w, h, idx;
};

std::vector<Vertex> verticesOf(const AreaMesh& mesh) {
  const std::vector<float>& f = mesh.vertices();
  std::vector<Vertex> out;
  for (size_t i = 0; i + AreaMesh::kFloatsPerVertex <= f.size(); i += AreaMesh::kFloatsPerVertex)
    out.push_back({f[i], f[i + 1], f[i + 2], f[i + 3], f[i + 4], f[i + 5], f[i + 6]});
  return out;
}

std::shared_ptr<const SliceSet> setOf(const std::string& xml, const std::string& name = "Test") {
  auto set = std::make_shared<SliceSet>();
  set->name = name;
  EXPECT_TRUE(readSliceSet(xml, *set));
  return set;
}

std::string fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(platform::readFile(std::string(KES_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name, bytes,
                                 kMaxSliceFileBytes));
  return std::string(bytes.begin(), bytes.end());
}

// A mesh whose sets come from the test: `current` is what every pick returns.
class AreaMeshTest : public ::testing::Test {
 protected:
  void SetUp() override { KES_REQUIRE_GL(); }
  void TearDown() override { mesh.release(); }

  std::shared_ptr<const SliceSet> current;
  AreaMesh mesh{[this](std::string_view) { return current; }};
};

void expectFullOutput(const AreaMesh& mesh, int width, int height, const char* what) {
  EXPECT_EQ(mesh.areaCount(), 1) << what;
  const std::vector<Vertex> v = verticesOf(mesh);
  ASSERT_EQ(v.size(), 6u) << what;
  const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].x, corners[i][0]) << what;
    EXPECT_EQ(v[i].y, corners[i][1]) << what;
    EXPECT_EQ(v[i].u, corners[i][0] * 0.5f + 0.5f) << what;
    EXPECT_EQ(v[i].v, corners[i][1] * 0.5f + 0.5f) << what;
    EXPECT_EQ(v[i].w, float(width)) << what;
    EXPECT_EQ(v[i].h, float(height)) << what;
    EXPECT_EQ(v[i].idx, 0.0f) << what;
  }
}

TEST_F(AreaMeshTest, FullOutputIsOneAreaOverTheViewport) {
  current = setOf(test::file(test::screen("S", test::slice("a", rect(0, 0, 960, 540)))));
  EXPECT_TRUE(mesh.update(false, "all", "", 320, 180));
  expectFullOutput(mesh, 320, 180, "full output");
  EXPECT_FALSE(mesh.update(false, "all", "", 320, 180));

}

// The uploaded buffer, seen through a program that paints each fragment with its area
// number (red), (u, v) (green, blue) and area width (alpha).
TEST_F(AreaMeshTest, DrawsEachAreaWhereItsSliceLies) {
  static const char* kVertex = R"(#version 410 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec2 aSize;
layout(location = 3) in float aIdx;
out vec4 vColor;
void main() {
  gl_Position = vec4(aPos, 0.0, 1.0);
  vColor = vec4((aIdx + 1.0) / 4.0, aUV, aSize.x / 1000.0);
})";
  static const char* kFragment = R"(#version 410 core
in vec4 vColor;
out vec4 color;
void main() { color = vColor; })";
  GlProgram program;
  ASSERT_TRUE(program.build(kVertex, kFragment, "areas")) << program.log;
  current = setOf(test::file(
      test::screen("S", test::slice("top left", rect(0, 0, 960, 540)) + test::slice("bottom right", rect(960, 540, 1920, 1080)))));
  ASSERT_TRUE(mesh.update(true, "all", "", 320, 180));

  test::RenderTarget target(320, 180);
  target.bind();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program.id);
  mesh.draw();
  glUseProgram(0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  struct Case {
    int x, y;  // from the bottom left
    int r, g, b, a;
  };
  const Case cases[] = {
      {80, 135, 64, 128, 128, 41},   // centre of the top-left slice
      {240, 45, 128, 128, 128, 41},  // centre of the bottom-right slice
      {1, 178, 64, 1, 254, 41},      // top-left corner of the first: u = 0, v = 1
      {318, 1, 128, 254, 1, 41},     // bottom-right corner of the second: u = 1, v = 0
      {240, 135, 0, 0, 0, 0},        // no slice there
      {80, 45, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const uint32_t got = target.pixel(c.x, c.y);
    const int channels[4] = {int(got >> 24), int((got >> 16) & 255), int((got >> 8) & 255), int(got & 255)};
    const int want[4] = {c.r, c.g, c.b, c.a};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(channels[i], want[i], 3) << "pixel " << c.x << ", " << c.y << " channel " << i;
  }
  program.release();
}

TEST_F(AreaMeshTest, WithoutSlicesToDrawTheWholeOutputIsOneArea) {
  const auto twoSlices =
      setOf(test::file(test::screen("S", test::slice("a", rect(0, 0, 960, 540)) + test::slice("b", rect(960, 0, 1920, 540)))));
  // Both slices less than a pixel wide once the composition is shrunk to the output.
  const auto thinSlices =
      setOf(test::file(test::screen("S", test::slice("a", rect(0, 0, 4, 540)) + test::slice("b", rect(100, 0, 1920, 3)))));
  struct Case {
    const char* name;
    std::shared_ptr<const SliceSet> set;
    const char* slices;
  };
  const Case cases[] = {
      {"no host configuration", nullptr, "all"},
      {"a selection that matches nothing", twoSlices, "9"},
      {"a pattern that matches nothing", twoSlices, "left*"},
      {"every selected slice too thin", thinSlices, "all"},
  };
  for (const Case& c : cases) {
    current = c.set;
    mesh.release();
    EXPECT_TRUE(mesh.update(true, c.slices, "", 320, 180)) << c.name;
    expectFullOutput(mesh, 320, 180, c.name);
  }
}

TEST_F(AreaMeshTest, RectangleSliceFollowsItsCorners) {
  current = setOf(test::file(test::screen("S", test::slice("a", rect(480, 270, 1440, 810)))));
  ASSERT_TRUE(mesh.update(true, "all", "", 320, 180));
  EXPECT_EQ(mesh.areaCount(), 1);
  const std::vector<Vertex> v = verticesOf(mesh);
  ASSERT_EQ(v.size(), 6u);
  for (const Vertex& p : v) {
    // Composition pixels to clip space, y up; v = 1 on the top edge.
    const bool left = p.x < 0, top = p.y > 0;
    EXPECT_FLOAT_EQ(p.x, left ? -0.5f : 0.5f);
    EXPECT_FLOAT_EQ(p.y, top ? 0.5f : -0.5f);
    EXPECT_FLOAT_EQ(p.u, left ? 0.0f : 1.0f);
    EXPECT_FLOAT_EQ(p.v, top ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(p.w, 160);
    EXPECT_FLOAT_EQ(p.h, 90);
    EXPECT_EQ(p.idx, 0);
  }
}

TEST_F(AreaMeshTest, ThinSliceTakesNoAreaNumber) {
  // The middle slice is 3 composition pixels wide: half a pixel at 320 x 180.
  current = setOf(test::file(test::screen(
      "S", test::slice("a", rect(0, 0, 960, 540)) + test::slice("thin", rect(1000, 0, 1003, 540)) +
               test::slice("c", rect(960, 540, 1920, 1080)))));
  ASSERT_TRUE(mesh.update(true, "all", "", 320, 180));
  EXPECT_EQ(mesh.areaCount(), 2);
  std::vector<Vertex> v = verticesOf(mesh);
  ASSERT_EQ(v.size(), 12u);
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].idx, i < 6 ? 0.0f : 1.0f);
    // The second area is slice c, the bottom-right quarter.
    if (i >= 6) {
      EXPECT_TRUE(v[i].x >= 0 && v[i].y <= 0) << i;
    }
  }

  // At full size it is three pixels wide and numbered between the others.
  ASSERT_TRUE(mesh.update(true, "all", "", 1920, 1080));
  EXPECT_EQ(mesh.areaCount(), 3);
  v = verticesOf(mesh);
  ASSERT_EQ(v.size(), 18u);
  EXPECT_EQ(v[6].idx, 1.0f);
  EXPECT_FLOAT_EQ(v[6].w, 3);
  EXPECT_EQ(v[12].idx, 2.0f);
}

TEST_F(AreaMeshTest, SkewedSliceIsMappedBilinearly) {
  const test::Pts corners = {{100, 100}, {900, 160}, {1000, 900}, {40, 700}};
  current = setOf(test::file(test::screen("S", test::slice("skew", corners)), test::composition(1280, 1024)));
  ASSERT_TRUE(mesh.update(true, "", "", 640, 512));
  const std::vector<Vertex> v = verticesOf(mesh);
  ASSERT_EQ(v.size(), 6u);
  const Slice& s = current->slices[0];
  for (const Vertex& p : v) {
    // Back to composition pixels, then through the bilinear map of the corners.
    const double qx = (p.x + 1) / 2 * 1280, qy = (1 - p.y) / 2 * 1024;
    const double u = p.u, t = 1 - double(p.v);
    const auto at = [&](double a0, double a1, double a2, double a3) {
      return a0 + u * (a1 - a0) + t * (a3 - a0) + u * t * (a0 - a1 + a2 - a3);
    };
    EXPECT_NEAR(at(s.corners[0].x, s.corners[1].x, s.corners[2].x, s.corners[3].x), qx, 1e-3);
    EXPECT_NEAR(at(s.corners[0].y, s.corners[1].y, s.corners[2].y, s.corners[3].y), qy, 1e-3);
    EXPECT_NEAR(u, std::round(u), 1e-6);  // every vertex is a corner
    EXPECT_NEAR(p.w, std::hypot(800 * 0.5, 60 * 0.5), 1e-3);
    EXPECT_NEAR(p.h, std::hypot(-60 * 0.5, 600 * 0.5), 1e-3);
  }
}

// Even-odd test of a point against a closed outline.
bool insideOutline(const std::vector<SlicePoint>& outline, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
    const SlicePoint &a = outline[i], &b = outline[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// The live set of real-1.xml: one full-canvas slice and masks of 24, 8 and 9 points, each
// mask inside an upright input rectangle. Checked against geometry the test works out on
// its own: every corner is an outline point placed on the composition, (u, v) runs
// linearly across the rectangle, and the triangles tile the mask: their areas add up to
// the outline's and each lies inside it.
TEST_F(AreaMeshTest, RealMasksAreFilledWithTheirTriangles) {
  current = setOf(fixture("real-1.xml"));
  ASSERT_TRUE(mesh.update(true, "all", "", 640, 360));
  ASSERT_EQ(int(current->slices.size()), mesh.areaCount());
  std::vector<size_t> points;
  size_t expected = 0;
  for (const Slice& s : current->slices) {
    points.push_back(s.outline.size());
    expected += (s.outline.size() - 2) * 3;
  }
  EXPECT_EQ(points, (std::vector<size_t>{4, 24, 8, 9}));
  const std::vector<Vertex> v = verticesOf(mesh);
  ASSERT_EQ(v.size(), expected);

  // The full-canvas slice, from its file: x 0 … 1920, y -0.000244 … 1080.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].idx, 0.0f);
    EXPECT_TRUE(v[i].x == -1.0f || v[i].x == 1.0f) << i;
    EXPECT_NEAR(std::fabs(v[i].y), 1.0, 1e-6) << i;
    EXPECT_NEAR(v[i].u, v[i].x * 0.5 + 0.5, 1e-6) << i;
    EXPECT_NEAR(v[i].v, v[i].y * 0.5 + 0.5, 1e-6) << i;
    EXPECT_FLOAT_EQ(v[i].w, 640);
    EXPECT_NEAR(v[i].h, 360, 1e-3);
  }

  size_t at = 0;
  for (int area = 0; area < mesh.areaCount(); ++area) {
    SCOPED_TRACE(area);
    const Slice& s = current->slices[size_t(area)];
    const double left = s.corners[0].x, top = s.corners[0].y;
    const double right = s.corners[2].x, bottom = s.corners[2].y;
    ASSERT_EQ(s.corners[1].y, top);
    ASSERT_EQ(s.corners[3].x, left);
    double outlineArea = 0;
    for (size_t i = 0; i < s.outline.size(); ++i) {
      const SlicePoint &a = s.outline[i], &b = s.outline[(i + 1) % s.outline.size()];
      outlineArea += (a.x * b.y - b.x * a.y) / 2;
    }
    double covered = 0;
    const size_t triangles = s.outline.size() - 2;
    for (size_t t = 0; t < triangles; ++t, at += 3) {
      double q[3][2];
      for (int k = 0; k < 3; ++k) {
        const Vertex& p = v[at + size_t(k)];
        EXPECT_EQ(p.idx, float(area));
        q[k][0] = (double(p.x) + 1) / 2 * 1920;
        q[k][1] = (1 - double(p.y)) / 2 * 1080;
        double nearest = 1e300;
        for (const SlicePoint& o : s.outline) nearest = std::min(nearest, std::hypot(o.x - q[k][0], o.y - q[k][1]));
        EXPECT_LT(nearest, 1e-3) << "a corner that is no outline point";
        EXPECT_NEAR(p.u, (q[k][0] - left) / (right - left), 1e-5);
        EXPECT_NEAR(p.v, 1 - (q[k][1] - top) / (bottom - top), 1e-5);
        EXPECT_NEAR(p.w, (right - left) / 3, 1e-3);
        EXPECT_NEAR(p.h, (bottom - top) / 3, 1e-3);
      }
      const double twice = (q[1][0] - q[0][0]) * (q[2][1] - q[0][1]) - (q[2][0] - q[0][0]) * (q[1][1] - q[0][1]);
      covered += std::fabs(twice) / 2;
      EXPECT_TRUE(insideOutline(s.outline, (q[0][0] + q[1][0] + q[2][0]) / 3, (q[0][1] + q[1][1] + q[2][1]) / 3))
          << "triangle " << t << " outside its mask";
    }
    EXPECT_NEAR(covered, std::fabs(outlineArea), std::fabs(outlineArea) * 1e-5);
  }
  // A selection by name keeps the set's order and numbers the areas afresh.
  ASSERT_TRUE(mesh.update(true, "*eye", "", 640, 360));
  EXPECT_EQ(mesh.areaCount(), 2);
  EXPECT_EQ(verticesOf(mesh).size(), size_t(6 + 7) * 3);
}

// New vertices reach the GPU a budget of bytes per update; the previous areas are drawn
// until they are all there, and then exactly the new ones.
TEST_F(AreaMeshTest, NewAreasArriveWithinTheBudgetWhileTheOldAreDrawn) {
  current = setOf(fixture("real-1.xml"));
  ASSERT_TRUE(mesh.update(false, "all", "", 320, 180));
  ASSERT_EQ(mesh.stream().shown.vertexCount, 6) << "a small mesh arrives in its first frame";
  const size_t budget = 256;  // nine vertices
  mesh.setUploadBudget(budget);

  ASSERT_TRUE(mesh.update(true, "all", "", 320, 180));
  const std::vector<float> expected = mesh.vertices();
  const size_t bytes = expected.size() * sizeof(float);
  ASSERT_GT(bytes, 4 * budget) << "the fixture no longer needs several frames";
  size_t moved = mesh.stream().lastStepBytes;
  int updates = 1;
  while (mesh.stream().uploading) {
    ASSERT_LT(updates, 100000);
    EXPECT_EQ(mesh.stream().shown.vertexCount, 6) << "update " << updates;
    EXPECT_FALSE(mesh.update(true, "all", "", 320, 180));
    EXPECT_LE(mesh.stream().lastStepBytes, budget);
    moved += mesh.stream().lastStepBytes;
    ++updates;
  }
  EXPECT_EQ(moved, bytes);
  EXPECT_GE(size_t(updates), bytes / budget);
  ASSERT_EQ(size_t(mesh.stream().shown.vertexCount) * AreaMesh::kFloatsPerVertex, expected.size());
  std::vector<float> uploaded(expected.size());
  glBindBuffer(GL_ARRAY_BUFFER, mesh.stream().shown.vertexBuffer);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), uploaded.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_TRUE(uploaded == expected);
}

TEST_F(AreaMeshTest, CompositionIsStretchedOverAnyOutput) {
  current = setOf(test::file(test::screen("S", test::slice("left half", rect(0, 0, 960, 1080)))));
  for (const auto& size : {std::pair<int, int>{320, 180}, {1000, 1000}, {77, 400}}) {
    ASSERT_TRUE(mesh.update(true, "all", "", size.first, size.second));
    const std::vector<Vertex> v = verticesOf(mesh);
    ASSERT_EQ(v.size(), 6u);
    for (const Vertex& p : v) {
      EXPECT_TRUE(p.x == -1.0f || p.x == 0.0f);
      EXPECT_TRUE(p.y == -1.0f || p.y == 1.0f);
      EXPECT_FLOAT_EQ(p.w, size.first * 0.5f);
      EXPECT_FLOAT_EQ(p.h, float(size.second));
    }
  }
}

TEST_F(AreaMeshTest, RebuildsOnlyWhenSomethingChanged) {
  const std::string xml = test::file(test::screen("S", test::slice("a", rect(0, 0, 960, 540))));
  current = setOf(xml);
  EXPECT_TRUE(mesh.update(true, "all", "", 320, 180));
  EXPECT_FALSE(mesh.update(true, "all", "", 320, 180));
  // The same content read again is another set with the same content hash.
  current = setOf(xml);
  EXPECT_FALSE(mesh.update(true, "all", "", 320, 180));

  EXPECT_TRUE(mesh.update(true, "all", "", 321, 180)) << "resize";
  EXPECT_FALSE(mesh.update(true, "all", "", 321, 180));
  // Only the height: the slice is the top-left quarter, so its area is half the height.
  for (bool eachSlice : {true, false}) {
    for (int height : {240, 180}) {
      EXPECT_TRUE(mesh.update(eachSlice, "all", "", 321, height)) << "height " << height;
      EXPECT_FLOAT_EQ(verticesOf(mesh)[0].h, eachSlice ? height * 0.5f : float(height));
    }
  }
  EXPECT_TRUE(mesh.update(true, "1", "", 321, 180)) << "selection text";
  EXPECT_TRUE(mesh.update(false, "1", "", 321, 180)) << "mode";
  EXPECT_FALSE(mesh.update(false, "2", "", 321, 180)) << "the selection does not matter in full output";
  EXPECT_TRUE(mesh.update(true, "2", "", 321, 180));
  mesh.release();
  EXPECT_TRUE(mesh.update(true, "2", "", 321, 180)) << "after a GL release";
  current = setOf(test::file(test::screen("S", test::slice("a", rect(0, 0, 961, 540)))));
  EXPECT_TRUE(mesh.update(true, "2", "", 321, 180)) << "changed content";
  current = nullptr;
  EXPECT_TRUE(mesh.update(true, "2", "", 321, 180)) << "set gone";
  expectFullOutput(mesh, 321, 180, "set gone");
}

// The real path: the host saves its configuration, the watcher reads it on the worker,
// the next frame's update rebuilds.
TEST(AreaMeshWatcher, RebuildsWhenTheHostSavesItsSetup) {
  KES_REQUIRE_GL();
  test::FakeDocuments docs;
  test::FakeDocuments::write(docs.livePath(), test::file(test::screen("S", test::slice("a", rect(0, 0, 960, 540)))),
                             100);
  SliceWatcher watcher;
  AreaMesh mesh([&watcher](std::string_view setup) { return watcher.pickSet(setup); });

  EXPECT_TRUE(mesh.update(true, "all", "", 320, 180));
  expectFullOutput(mesh, 320, 180, "before the first scan");
  watcher.tick(10.0);
  test::drainWorker();
  EXPECT_TRUE(mesh.update(true, "all", "", 320, 180));
  EXPECT_EQ(mesh.areaCount(), 1);
  EXPECT_FLOAT_EQ(verticesOf(mesh)[0].w, 160);
  // A setup name that matches no set picks the newest.
  EXPECT_FALSE(mesh.update(true, "all", "no such preset", 320, 180));

  watcher.tick(11.5);
  test::drainWorker();
  EXPECT_FALSE(mesh.update(true, "all", "", 320, 180)) << "a scan that found nothing new";

  test::FakeDocuments::write(docs.livePath(),
                             test::file(test::screen("S", test::slice("a", rect(0, 0, 480, 540)) +
                                                              test::slice("b", rect(480, 0, 1920, 1080)))),
                             50);
  watcher.tick(13.0);
  test::drainWorker();
  EXPECT_TRUE(mesh.update(true, "all", "", 320, 180));
  EXPECT_EQ(mesh.areaCount(), 2);
  EXPECT_FLOAT_EQ(verticesOf(mesh)[0].w, 80);
  mesh.release();
}

}  // namespace
}  // namespace kes
