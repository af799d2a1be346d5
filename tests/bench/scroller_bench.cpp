// Frame cost of the scroller on the headless context, against one textured full-screen
// pass (the output pass copying the input) measured in the same run. Every kind draws one
// frame in turn, so a slow moment of the machine hits all of them; a round is a run of such
// frames, and each figure is the median over rounds of the per-round median, with the
// range over rounds.
//
// What each line measures (process CPU time covers the rasteriser's threads; wall time is
// from the call to the end of glFinish):
//   textured full-screen pass   the baseline: the input copied over the whole output
//   per-glyph quads (anchor)    the same pass plus one textured quad per visible glyph of
//                               the defaults' strip, an ordinary text renderer's cost
//   defaults / worst case /     the scroller with its input as underlay, drawing the cut
//   Repeat 40 x 16 slices       item pieces; "full-screen" lines draw the same scene with
//                               the whole layout run per pixel, as the reference program
// Then how much of the output the item pieces cover (the pixels that run the item
// program), and the render call's own CPU time on the calling thread (the geometry cut
// included), without waiting for the rasteriser; on llvmpipe that thread also runs the
// driver's vertex stage and triangle binning. Then the process CPU time of the first frame drawn with
// another item program against the frames after it; and, first, the GL setup of one
// scroller (the full-screen program; the item programs follow frame by frame. The
// driver's on-disk shader cache, when warm, makes it much cheaper:
// MESA_SHADER_CACHE_DISABLE=true shows the cold cost) and of a second one in the same
// context, which links nothing. Last, the slice cut alone, without GL.
//
// Usage: scroller_bench [frames per round] [width height] [rounds] [lean] [text of every scroller]
// "lean" leaves out the full-screen lines (a round then takes a small part of the time); any
// other fifth argument (or a sixth) is the text every scroller shows.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/base.h"
#include "frame/gl_mesh.h"
#include "frame/gl_program.h"
#include "scroller/item_geometry.h"
#include "scroller/wordloop.h"
#include "slices/slice_watcher.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace {

using namespace kes;
using ffgl::FFGLTextureStruct;
using ffgl::FFGLViewportStruct;
using ffgl::ProcessOpenGLStruct;

int kW = 1920, kH = 1080;

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double cpuNow(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double fakeTime = 0;
double fakeClock() { return fakeTime; }

// The baseline: one textured full-screen pass, nothing else.
class CopyPass : public Base {
 public:
  CopyPass() { clockSource = fakeClock; }

 protected:
  bool setupGL() override { return true; }
  void releaseGL() override {}
  void render(const ProcessOpenGLStruct& gl) override { drawInput(gl.inputTextures[0], 0); }
  int requiredInputs() const override { return 1; }
};

class BenchWordloop : public Wordloop {
 public:
  explicit BenchWordloop(bool fullScreen) : Wordloop(Variant::Effect) {
    clockSource = fakeClock;
    useFullScreenProgram(fullScreen);
  }
  void set(const std::string& name, float v) {
    for (int i = 0; i < paramCount(); ++i)
      if (paramSpec(i).name == name) SetFloatParameter(uint32_t(i), v);
  }
  void setText(const std::string& name, const std::string& v) {
    for (int i = 0; i < paramCount(); ++i)
      if (paramSpec(i).name == name) SetTextParameter(uint32_t(i), v.c_str());
  }
};

// An ordinary text renderer: the underlay, then one quad per visible glyph of a strip,
// sampled once and edged with a smoothstep, laid out like the scroller's defaults.
class GlyphQuads : public Base {
 public:
  explicit GlyphQuads(const Wordloop& source) : source_(source) { clockSource = fakeClock; }

 protected:
  bool setupGL() override {
    return program_.build(R"(#version 410 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
out vec2 vUV;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); vUV = aUV; }
)",
                          R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uText;
uniform float uLod;
void main() {
  float s = textureLod(uText, vUV, uLod).r;
  float c = smoothstep(0.47, 0.53, s);
  if (c <= 0.0) discard;
  fragColor = vec4(c);
}
)",
                          "glyph quads");
  }
  void releaseGL() override {
    program_.release();
    mesh_.release();
  }
  int requiredInputs() const override { return 1; }
  void render(const ProcessOpenGLStruct& gl) override {
    drawInput(gl.inputTextures[0], 0);
    const fonts::Strip& strip = source_.text().current();
    const Layout& layout = source_.lastLayout();
    if (strip.glyphX.size() < 2 || strip.rows != 1 || layout.textWidth <= 0) return;
    // The defaults' line: centred, scrolling, one text item per period.
    const double H0 = 0.2 * kH;
    const double pxPerStrip = layout.textWidth * H0 / std::max(strip.ink[1] - strip.ink[0], 1.0f);
    const double period = layout.period * H0;
    const double top = kH * 0.5 - layout.textHeight * H0 * 0.5;
    const double bottom = top + layout.textHeight * H0;
    const double scroll = source_.motion().scrollOffset * H0;
    vertices_.clear();
    for (double left = -scroll - period; left < kW + period; left += period) {
      for (size_t g = 0; g + 1 < strip.glyphX.size(); ++g) {
        const double x0 = left + (strip.glyphX[g] - strip.ink[0]) * pxPerStrip;
        const double x1 = left + (strip.glyphX[g + 1] - strip.ink[0]) * pxPerStrip;
        if (x1 < 0 || x0 > kW) continue;
        const float u0 = strip.glyphX[g] / float(strip.texW), u1 = strip.glyphX[g + 1] / float(strip.texW);
        const float v0 = strip.ink[2] / float(strip.texH), v1 = strip.ink[3] / float(strip.texH);
        const float X0 = float(x0 / kW * 2 - 1), X1 = float(x1 / kW * 2 - 1);
        const float Y0 = float(1 - bottom / kH * 2), Y1 = float(1 - top / kH * 2);
        const float q[6][4] = {{X0, Y0, u0, v1}, {X1, Y0, u1, v1}, {X1, Y1, u1, v0},
                               {X0, Y0, u0, v1}, {X1, Y1, u1, v0}, {X0, Y1, u0, v0}};
        for (const auto& v : q) vertices_.insert(vertices_.end(), v, v + 4);
      }
    }
    if (vertices_.empty()) return;
    mesh_.upload(vertices_.data(), vertices_.size(), {2, 2});
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program_.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source_.text().textureId());
    glUniform1i(program_.uniform("uText"), 0);
    glUniform1f(program_.uniform("uLod"), float(std::log2(std::max(1.0, 1.0 / pxPerStrip))));
    mesh_.draw(GL_TRIANGLES);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glDisable(GL_BLEND);
  }

 private:
  const Wordloop& source_;
  GlProgram program_;
  GlMesh mesh_;
  std::vector<float> vertices_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figure {
  std::vector<double> ms, ratio;  // per round
  void print(const char* what) const {
    const auto [loR, hiR] = std::minmax_element(ratio.begin(), ratio.end());
    const auto [loM, hiM] = std::minmax_element(ms.begin(), ms.end());
    std::printf("%s %7.2f ms (%.2f-%.2f)  x%.2f (%.2f-%.2f)", what, median(ms), *loM, *hiM,
                median(ratio), *loR, *hiR);
  }
};

void configureWorst(BenchWordloop& p) {
  p.set("Outline", 0.1f);
  p.set("Content Spin", 90.0f);
  p.set("Gap", 0.0f);
  p.set("Repeat Gap", 0.0f);
  p.set("Repeat", 3.0f);
  p.set("Blend", 2.0f);  // "Image In Text"
  p.set("Use Video", 1.0f);
}

void configureSlices(BenchWordloop& p) {
  p.set("Repeat", 40.0f);
  p.set("Area", 1.0f);  // "Each Slice"
}

// 16 slices on the 1920 x 1080 composition: skewed quads in a 4 x 4 grid, two of them
// polygon masks.
std::string sixteenSlices() {
  std::string layers;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double x0 = i * 480 + 6, y0 = j * 270 + 6, x1 = x0 + 468, y1 = y0 + 258;
      const std::string name = "s" + std::to_string(j * 4 + i);
      if ((i + j) % 7 == 3)
        layers += test::polygon(name, test::rect(x0, y0, x1, y1),
                                {{x0, y0}, {x1, y0 + 40}, {x1 - 60, y1}, {x0 + 30, y1 - 20}});
      else
        layers += test::slice(name, {{x0 + 14, y0}, {x1, y0 + 9}, {x1 - 11, y1}, {x0, y1 - 7}});
    }
  return test::file(test::screen("S", layers));
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 12;
  if (argc > 3) kW = std::max(16, std::atoi(argv[2])), kH = std::max(16, std::atoi(argv[3]));
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const bool leanOnly = argc > 5 && std::string(argv[5]) == "lean";
  const char* text = argc > 6 ? argv[6] : argc > 5 && !leanOnly ? argv[5] : nullptr;
  const std::string error = tools::makeHeadlessGlCurrent();
  if (!error.empty()) {
    std::fprintf(stderr, "no GL: %s\n", error.c_str());
    return 1;
  }
  test::FakeDocuments docs;
  test::FakeDocuments::write(docs.livePath(), sixteenSlices(), 100);

  test::RenderTarget target(kW, kH);
  const tools::Picture pattern = tools::testPattern(kW, kH);
  GLuint input = 0;
  glGenTextures(1, &input);
  glBindTexture(GL_TEXTURE_2D, input);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, pattern.rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  FFGLTextureStruct texture{uint32_t(kW), uint32_t(kH), uint32_t(kW), uint32_t(kH), input};
  FFGLTextureStruct* inputs[] = {&texture};
  ProcessOpenGLStruct frame{1, inputs, target.framebuffer()};
  const FFGLViewportStruct viewport{0, 0, uint32_t(kW), uint32_t(kH)};

  CopyPass copy;
  BenchWordloop defaults(false), defaultsFull(true), worst(false), worstFull(true),
      sliced(false), slicedFull(true);
  GlyphQuads anchor(defaults);
  configureWorst(worst);
  configureWorst(worstFull);
  configureSlices(sliced);
  configureSlices(slicedFull);
  if (text)
    for (BenchWordloop* p : {&defaults, &defaultsFull, &worst, &worstFull, &sliced, &slicedFull})
      p->setText("Text", text);
  BenchWordloop* scrollers[] = {&defaults, &defaultsFull, &worst, &worstFull, &sliced, &slicedFull};
  Base* kinds[] = {&copy, &anchor, &defaults, &defaultsFull, &worst, &worstFull, &sliced, &slicedFull};
  const char* names[] = {"textured full-screen pass  ", "per-glyph quads (anchor)   ",
                         "defaults                   ", "defaults, full-screen      ",
                         "worst case                 ", "worst case, full-screen    ",
                         "Repeat 40 x 16 slices      ", "Repeat 40 x 16, full-screen"};
  constexpr int kKinds = 8;
  const bool fullScreenKind[kKinds] = {false, false, false, true, false, true, false, true};
  const auto skipped = [&](int k) { return leanOnly && fullScreenKind[k]; };
  // GL setup builds what the first frame needs.
  const double setup0 = wallNow(), setupCpu0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID);
  if (defaults.InitGL(&viewport) != ffgl::FF_SUCCESS) return 1;
  const double setupWall = wallNow() - setup0, setupCpu = cpuNow(CLOCK_PROCESS_CPUTIME_ID) - setupCpu0;
  // A second scroller in the same context takes the programs the first one linked.
  const double second0 = wallNow(), secondCpu0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID);
  if (defaultsFull.InitGL(&viewport) != ffgl::FF_SUCCESS) return 1;
  const double secondWall = wallNow() - second0;
  const double secondCpu = cpuNow(CLOCK_PROCESS_CPUTIME_ID) - secondCpu0;
  for (Base* p : kinds)
    if (p != &defaults && p != &defaultsFull && p->InitGL(&viewport) != ffgl::FF_SUCCESS) return 1;
  // Wait for the strips and the slices (workers build them), drawing as a host would.
  const double give = wallNow() + 60;
  const auto ready = [&] {
    for (BenchWordloop* p : scrollers)
      if (p->text().textureId() == 0 || p->text().busy()) return false;
    return sliced.areas().areaCount() == 16 && slicedFull.areas().areaCount() == 16;
  };
  while (!ready() && wallNow() < give) {
    fakeTime += 0.5;  // lets the slice watcher look again
    for (BenchWordloop* p : scrollers) p->ProcessOpenGL(&frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ready()) {
    std::fprintf(stderr, "the strips or the slices never arrived\n");
    return 1;
  }

  Figure wall[kKinds], cpu[kKinds];
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> w[kKinds], c[kKinds];
    for (int f = 0; f < frames + 2; ++f) {
      fakeTime += 1.0 / 60;
      for (int k = 0; k < kKinds; ++k) {
        if (skipped(k)) continue;
        glFinish();
        const double w0 = wallNow(), c0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID);
        kinds[k]->ProcessOpenGL(&frame);
        glFinish();
        const double c1 = cpuNow(CLOCK_PROCESS_CPUTIME_ID), w1 = wallNow();
        if (f >= 2) {  // the first frames of a round warm caches
          w[k].push_back(w1 - w0);
          c[k].push_back(c1 - c0);
        }
      }
    }
    for (int k = 0; k < kKinds; ++k) {
      if (skipped(k)) continue;
      wall[k].ms.push_back(median(w[k]) * 1e3);
      wall[k].ratio.push_back(median(w[k]) / median(w[0]));
      cpu[k].ms.push_back(median(c[k]) * 1e3);
      cpu[k].ratio.push_back(median(c[k]) / median(c[0]));
    }
  }
  std::printf("GL setup of one scroller (the full-screen program; %d item programs follow): %.0f ms CPU, %.0f ms wall\n",
              kItemProgramCount, setupCpu * 1e3, setupWall * 1e3);
  std::printf("GL setup of a second scroller in the same context: %.1f ms CPU, %.1f ms wall\n",
              secondCpu * 1e3, secondWall * 1e3);
  std::printf("%dx%d, %d rounds of %d frames per kind, interleaved; median (range) over rounds\n",
              kW, kH, rounds, frames);
  for (int k = 0; k < kKinds; ++k) {
    if (skipped(k)) continue;
    std::printf("  %s", names[k]);
    cpu[k].print(" CPU");
    wall[k].print("  | wall");
    std::printf("\n");
  }
  std::printf("  item vertices: defaults %zu, worst case %zu, Repeat 40 x 16 slices %zu%s\n",
              defaults.items().vertexCount(), worst.items().vertexCount(),
              sliced.items().vertexCount(),
              sliced.lastDrewItems() ? "" : " (drawn by the full-screen program)");
  // How much of the output the pieces cover (overlaps counted twice): the part of the
  // frame that pays for the item program, against the underlay's whole output.
  const auto covered = [](const ItemGeometry& g) {
    const std::vector<float>& v = g.vertices();
    const size_t n = ItemGeometry::kFloatsPerVertex;
    double area = 0;
    for (size_t t = 0; t + 3 * n <= v.size(); t += 3 * n) {
      const float* a = &v[t];
      const float* b = a + n;
      const float* c = b + n;
      area += std::fabs(double(b[0] - a[0]) * (c[1] - a[1]) - double(c[0] - a[0]) * (b[1] - a[1])) / 2;
    }
    return area / 4 * 100;  // clip space spans 2 x 2
  };
  std::printf("  item pieces cover: defaults %.1f%%, worst case %.1f%%, Repeat 40 x 16 slices %.1f%% of the output\n",
              covered(defaults.items()), covered(worst.items()), covered(sliced.items()));

  // The render call alone, on the calling thread: the same frames without waiting for the
  // rasteriser (a glFinish now and then keeps the queue short).
  for (BenchWordloop* p : {&defaults, &sliced}) {
    std::vector<double> perRound;
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> t;
      for (int f = 0; f < 40; ++f) {
        fakeTime += 1.0 / 60;
        const double c0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
        p->ProcessOpenGL(&frame);
        t.push_back(cpuNow(CLOCK_THREAD_CPUTIME_ID) - c0);
        if (f % 4 == 3) glFinish();
      }
      perRound.push_back(median(t) * 1e3);
    }
    const auto [lo, hi] = std::minmax_element(perRound.begin(), perRound.end());
    std::printf("  render call CPU, steady frame, %s: %.3f ms (%.3f-%.3f)\n",
                p == &defaults ? "defaults" : "Repeat 40 x 16 slices", median(perRound), *lo, *hi);
  }
  // The slice cut alone (no GL): the pieces of the last sliced frame cut again.
  {
    const float pad = std::max(sliced.text().current().pad, 1.0f);
    ItemGeometry cut;
    std::vector<double> perRound;
    for (int r = 0; r < rounds; ++r) {
      const double c0 = cpuNow(CLOCK_THREAD_CPUTIME_ID);
      for (int i = 0; i < 200; ++i)
        cut.build(sliced.lastUniforms(), pad, sliced.areas().vertices(), false, kW, kH);
      perRound.push_back((cpuNow(CLOCK_THREAD_CPUTIME_ID) - c0) / 200 * 1e3);
    }
    const auto [lo, hi] = std::minmax_element(perRound.begin(), perRound.end());
    std::printf("  slice cut alone, Repeat 40 x 16 slices: %.3f ms (%.3f-%.3f), %zu vertices\n",
                median(perRound), *lo, *hi, cut.vertexCount());
  }
  // A frame that first draws with another item program (the outline turned on, then the
  // plate blend): the driver may finish building the program only then.
  const auto frameCost = [&] {
    fakeTime += 1.0 / 60;
    glFinish();
    const double c0 = cpuNow(CLOCK_PROCESS_CPUTIME_ID);
    defaults.ProcessOpenGL(&frame);
    glFinish();
    return (cpuNow(CLOCK_PROCESS_CPUTIME_ID) - c0) * 1e3;
  };
  for (const auto& [name, value] : {std::pair<const char*, float>{"Outline", 0.05f}, {"Blend", 3.0f}}) {
    defaults.set(name, value);
    const double first = frameCost();
    std::vector<double> next;
    for (int f = 0; f < 5; ++f) next.push_back(frameCost());
    std::printf("  first frame with a new item program (%s): %.2f ms CPU, then %.2f ms\n", name,
                first, median(next));
  }
  for (Base* p : kinds) p->DeInitGL();
  glDeleteTextures(1, &input);
  return 0;
}
