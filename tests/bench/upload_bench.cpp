// What the frame costs in which a new asset reaches the GPU, against a steady frame, for
// the scroller effect at 1920x1080 (or the size given) on the headless context:
//  - a 2000-character text line (the widest strip, 4096 x up to 16384 texels);
//  - a 2048 x 2048 picture ("Source" Image);
//  - an "Each Slice" mask of 100,010 points (about 100,000 triangles);
//  - a 1024 x 1024 animated GIF of 8 frames (its arrival, then two seconds of playing it:
//    every frame that shows a new GIF frame against the median frame);
//  - a magnified strip: "Scale" from 0.2 to 3.0, past the range end a host may send.
// Each round changes the asset, draws frames as a host would until it shows, then draws
// steady frames. Rounds alternate two assets of one size, so from the third round on the
// upload fills the storage the round before last left (the first two make theirs: on
// llvmpipe that is zeroed memory, which can cost more than the copy). Per round: the steady frame (median of 10), the arriving frame (the first
// that uploads: storage and the first slice; for the mask also the vertex rebuild), the
// worst frame of the upload and how many frames it took. Rounds run once with the default
// per-frame budget and once with no limit (everything in the arriving frame, as one piece);
// the settled frame (median of 10 once it shows) is beside the steady one, as a change may
// make the look itself dearer.
// Wall time (glFinish on both sides, so the rasteriser's work is in it) and process CPU
// time (every thread: llvmpipe's too); the worker is idle while frames are measured.
// Usage: upload_bench [rounds [width height]]; KES_UPLOAD_TRACE=1 prints every upload frame;
// KES_UPLOAD_SCENES=strip,picture,gif,scale,mask picks the scenes (all by default).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "frame/base.h"
#include "frame/gl_texture.h"
#include "scroller/wordloop.h"
#include "slices/slice_watcher.h"
#include "tests/image/picture_files.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/fake_documents.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace {

using namespace kes;

int kW = 1920, kH = 1080;

bool wanted(const char* scene) {
  const char* list = std::getenv("KES_UPLOAD_SCENES");
  if (!list) return true;
  const std::string all = std::string(",") + list + ",";
  return all.find(std::string(",") + scene + ",") != std::string::npos;
}

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double fakeTime = 0;
double fakeClock() { return fakeTime; }

class BenchWordloop : public Wordloop {
 public:
  BenchWordloop() : Wordloop(Variant::Effect) { clockSource = fakeClock; }
  int find(const std::string& name) const {
    for (int i = 0; i < paramCount(); ++i)
      if (paramSpec(i).name == name) return i;
    std::fprintf(stderr, "no parameter %s\n", name.c_str());
    std::exit(1);
  }
  void set(const std::string& name, float v) { SetFloatParameter(uint32_t(find(name)), v); }
  void setText(const std::string& name, const std::string& v) {
    SetTextParameter(uint32_t(find(name)), v.c_str());
  }
  // Bytes any of the three streams moved in the last frame.
  size_t uploaded() const {
    return text().stream().lastStepBytes + image().stream().lastStepBytes +
           areas().stream().lastStepBytes;
  }
  bool uploading() const {
    return text().stream().uploading || image().arriving() || areas().stream().uploading;
  }
};

struct Cost {
  double wall = 0, cpu = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Round {
  Cost steady, settled, arriving, worst;
  int frames = 0;  // frames that uploaded
};

// One frame as a host draws it, timed.
Cost drawFrame(BenchWordloop& p, ffgl::ProcessOpenGLStruct& frame) {
  fakeTime += 1.0 / 60;
  glFinish();
  const double w0 = wallNow(), c0 = cpuNow();
  p.ProcessOpenGL(&frame);
  glFinish();
  return {wallNow() - w0, cpuNow() - c0};
}

Cost steadyFrames(BenchWordloop& p, ffgl::ProcessOpenGLStruct& frame) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < 10; ++i) {
    const Cost c = drawFrame(p, frame);
    wall.push_back(c.wall);
    cpu.push_back(c.cpu);
  }
  return {median(wall), median(cpu)};
}

// Changes the asset, draws until it has arrived and shows, then measures steady frames.
// `shown` says whether the change is on screen.
bool measureRound(BenchWordloop& p, ffgl::ProcessOpenGLStruct& frame,
                  const std::function<void()>& change, const std::function<bool()>& shown,
                  Round& r) {
  r = Round{};
  r.steady = steadyFrames(p, frame);
  change();
  const double give = wallNow() + 120;
  while (wallNow() < give) {
    const Cost c = drawFrame(p, frame);
    if (std::getenv("KES_UPLOAD_TRACE") && (p.uploaded() > 0 || r.frames > 0))
      std::printf("    frame: %7.2f ms wall %7.2f ms CPU, %zu bytes, text level %d\n", c.wall * 1e3,
                  c.cpu * 1e3, p.uploaded(), p.text().stream().level);
    if (p.uploaded() > 0) {
      if (r.frames == 0) r.arriving = c;
      r.worst.wall = std::max(r.worst.wall, c.wall);
      r.worst.cpu = std::max(r.worst.cpu, c.cpu);
      ++r.frames;
    }
    if (!p.uploading() && shown() && r.frames > 0) {
      r.settled = steadyFrames(p, frame);
      return true;
    }
    // The rest of a 60 Hz frame, while the worker builds.
    if (r.frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  return false;
}

void report(const char* what, const std::vector<Round>& rounds) {
  auto stat = [&](auto get) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(get(r));
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%8.2f (%.2f-%.2f)", median(v), v.front(), v.back());
    return std::string(text);
  };
  std::printf("%s, %zu rounds: median (range)\n", what, rounds.size());
  std::printf("  steady frame     %s ms wall  %s ms CPU\n",
              stat([](const Round& r) { return r.steady.wall * 1e3; }).c_str(),
              stat([](const Round& r) { return r.steady.cpu * 1e3; }).c_str());
  std::printf("  arriving frame   %s ms wall  %s ms CPU\n",
              stat([](const Round& r) { return r.arriving.wall * 1e3; }).c_str(),
              stat([](const Round& r) { return r.arriving.cpu * 1e3; }).c_str());
  std::printf("  worst upload fr. %s ms wall  %s ms CPU\n",
              stat([](const Round& r) { return r.worst.wall * 1e3; }).c_str(),
              stat([](const Round& r) { return r.worst.cpu * 1e3; }).c_str());
  std::printf("  arriving/steady  %s x wall   %s x CPU\n",
              stat([](const Round& r) { return r.arriving.wall / r.steady.wall; }).c_str(),
              stat([](const Round& r) { return r.arriving.cpu / r.steady.cpu; }).c_str());
  std::printf("  settled after    %s ms wall  %s ms CPU\n",
              stat([](const Round& r) { return r.settled.wall * 1e3; }).c_str(),
              stat([](const Round& r) { return r.settled.cpu * 1e3; }).c_str());
  std::printf("  worst/steady     %s x wall   %s x CPU\n",
              stat([](const Round& r) { return r.worst.wall / r.steady.wall; }).c_str(),
              stat([](const Round& r) { return r.worst.cpu / r.steady.cpu; }).c_str());
  // A change may make the look itself dearer: the larger of the medians around it.
  std::printf("  worst/max(steady,settled) %s x wall   %s x CPU\n",
              stat([](const Round& r) {
                return r.worst.wall / std::max(r.steady.wall, r.settled.wall);
              }).c_str(),
              stat([](const Round& r) {
                return r.worst.cpu / std::max(r.steady.cpu, r.settled.cpu);
              }).c_str());
  std::printf("  upload frames    %s\n", stat([](const Round& r) { return double(r.frames); }).c_str());
  std::fflush(stdout);
}

// A line of `n` characters, different for every `variant`.
std::string longLine(size_t n, int variant) {
  static const std::string words =
      "Sphinx of black quartz, judge my vow. The five boxing wizards jump quickly. ";
  std::string s = std::to_string(variant) + " ";
  while (s.size() < n) s += words;
  s.resize(n);
  return s;
}

// A picture that varies everywhere, so no decoder or upload shortcut applies.
tools::Picture unevenPicture(int size, int variant) {
  tools::Picture p;
  p.width = p.height = size;
  p.rgba.resize(size_t(size) * size_t(size) * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* q = &p.rgba[(size_t(y) * size_t(size) + size_t(x)) * 4];
      q[0] = uint8_t(x + variant * 50);
      q[1] = uint8_t(y);
      q[2] = uint8_t((x ^ y) + variant);
      q[3] = 255;
    }
  return p;
}

// An animated GIF of `frames` frames of 100 ms, each its own pattern of all 256 colours.
test::Bytes unevenGif(int size, int frames) {
  std::vector<test::Rgba> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 255), 255});
  std::vector<test::GifFrame> all;
  for (int f = 0; f < frames; ++f) {
    test::GifFrame g;
    g.width = g.height = size;
    g.delayCs = 10;
    g.indices.resize(size_t(size) * size_t(size));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        g.indices[size_t(y) * size_t(size) + size_t(x)] = uint8_t((x / 4 + y / 4 * 3 + f * 37) ^ (x * y >> 6));
    all.push_back(std::move(g));
  }
  return test::gifFile(size, size, palette, all);
}

test::Pts circle(size_t n) {
  test::Pts pts(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = 2 * 3.14159265358979323846 * double(i) / double(n);
    pts[i] = {960 + 500 * std::cos(a), 540 + 500 * std::sin(a)};
  }
  return pts;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  if (argc > 3) kW = std::max(16, std::atoi(argv[2])), kH = std::max(16, std::atoi(argv[3]));
  test::FakeDocuments docs;  // before the slice watcher looks for the host's files
  const std::string error = tools::makeHeadlessGlCurrent();
  if (!error.empty()) {
    std::fprintf(stderr, "no GL: %s\n", error.c_str());
    return 1;
  }
  test::RenderTarget target(kW, kH);
  const tools::Picture pattern = tools::testPattern(kW, kH);
  GLuint input = 0;
  glGenTextures(1, &input);
  glBindTexture(GL_TEXTURE_2D, input);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pattern.rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  ffgl::FFGLTextureStruct texture{uint32_t(kW), uint32_t(kH), uint32_t(kW), uint32_t(kH), input};
  ffgl::FFGLTextureStruct* inputs[] = {&texture};
  ffgl::ProcessOpenGLStruct frame{1, inputs, target.framebuffer()};
  const ffgl::FFGLViewportStruct viewport{0, 0, uint32_t(kW), uint32_t(kH)};
  std::printf("scroller effect at %dx%d, default budget %zu bytes per frame\n", kW, kH,
              size_t(kStreamBytesPerFrame));

  test::TempDir dir;
  const std::string pictures[2] = {dir.path() + "/a.png", dir.path() + "/b.png"};
  for (int i = 0; i < 2; ++i) tools::writePng(pictures[i], unevenPicture(2048, i));
  const std::string gif = dir.path() + "/anim.gif";
  test::writeFile(gif, unevenGif(1024, 8));
  test::FakeDocuments::write(
      docs.livePath(),
      test::file(test::screen("S", test::polygon("big", test::rect(460, 40, 1460, 1040),
                                                 circle(100010)))),
      10);

  for (const size_t budget : {size_t(kStreamBytesPerFrame), std::numeric_limits<size_t>::max()}) {
    const bool limited = budget == kStreamBytesPerFrame;
    const char* how = limited ? "spread over frames" : "whole in the arriving frame";
    BenchWordloop p;
    if (p.InitGL(&viewport) != ffgl::FF_SUCCESS) return 1;
    p.setUploadBudget(budget);
    Round r;
    std::vector<Round> all;

    // The default text first: its strip shows before anything is measured.
    measureRound(p, frame, [] {}, [&] { return p.text().textureId() != 0; }, r);
    for (int i = 0; i < rounds && wanted("strip"); ++i) {
      const std::string line = longLine(2000, i);
      const uint64_t before = p.text().current().hash;
      if (!measureRound(p, frame, [&] { p.setText("Text", line); },
                        [&] { return p.text().current().hash != before; }, r))
        return std::fprintf(stderr, "the strip never arrived\n"), 1;
      all.push_back(r);
    }
    if (!all.empty()) {
      std::printf("strip of %d x %d texels, ", p.text().current().texW, p.text().current().texH);
      report((std::string("2000-character line, ") + how).c_str(), all);
    }

    all.clear();
    p.setText("Text", "Kestrune");
    p.set("Source", 1.0f);  // "Image"
    for (int i = 0; i < rounds && wanted("picture"); ++i) {
      const GLuint before = p.image().texture();
      if (!measureRound(p, frame, [&] { p.setText("Image", pictures[i % 2]); },
                        [&] { return p.image().texture() != before; }, r))
        return std::fprintf(stderr, "the picture never arrived\n"), 1;
      all.push_back(r);
    }
    if (!all.empty()) report((std::string("2048 x 2048 picture, ") + how).c_str(), all);

    // An animated GIF: its arrival, then frames while it plays.
    all.clear();
    for (int i = 0; i < rounds && wanted("gif"); ++i) {
      const GLuint before = p.image().texture();
      if (!measureRound(p, frame, [&] { p.setText("Image", i % 2 ? pictures[0] : gif); },
                        [&] { return p.image().texture() != before; }, r))
        return std::fprintf(stderr, "the GIF never arrived\n"), 1;
      if (i % 2 == 0) all.push_back(r);
    }
    if (wanted("gif")) {
      report((std::string("1024 x 1024 GIF arriving, ") + how).c_str(), all);
      p.setText("Image", gif);
      for (int i = 0; i < 400 && p.uploading(); ++i) drawFrame(p, frame);
      std::vector<double> wall, cpu;
      double worstWall = 0, worstCpu = 0;
      for (int i = 0; i < 120; ++i) {
        const Cost c = drawFrame(p, frame);
        wall.push_back(c.wall);
        cpu.push_back(c.cpu);
        worstWall = std::max(worstWall, c.wall);
        worstCpu = std::max(worstCpu, c.cpu);
      }
      std::printf("1024 x 1024 GIF playing, %s: 120 frames at 60 Hz\n", how);
      std::printf("  median frame     %8.2f ms wall  %8.2f ms CPU\n", median(wall) * 1e3,
                  median(cpu) * 1e3);
      std::printf("  worst frame      %8.2f ms wall  %8.2f ms CPU\n", worstWall * 1e3,
                  worstCpu * 1e3);
      std::printf("  worst/median     %8.2f x wall   %8.2f x CPU\n", worstWall / median(wall),
                  worstCpu / median(cpu));
    }

    // A magnified strip: "Scale" 3.0 and back, each a strip of its own.
    all.clear();
    p.set("Source", 0.0f);
    for (int i = 0; i < rounds && wanted("scale"); ++i) {
      const uint64_t before = p.text().current().hash;
      if (!measureRound(p, frame, [&] { p.set("Scale", i % 2 ? 0.2f : 3.0f); },
                        [&] { return p.text().current().hash != before; }, r))
        return std::fprintf(stderr, "the magnified strip never arrived\n"), 1;
      if (i % 2 == 0) all.push_back(r);
    }
    if (!all.empty()) {
      std::printf("strip of %d x %d texels at Scale 3, ", p.text().current().texW,
                  p.text().current().texH);
      report((std::string("magnified strip (Scale 0.2 to 3.0), ") + how).c_str(), all);
    }
    p.set("Scale", 0.2f);

    if (wanted("mask")) {
      all.clear();
      p.set("Source", 0.0f);
      p.set("Area", 1.0f);  // "Each Slice"
      // The watcher reads the mask on the worker; its first arrival is not a round.
      measureRound(p, frame, [] {}, [&] { return p.areas().vertices().size() > 1000; }, r);
      for (int i = 0; i < rounds; ++i) {
        if (!measureRound(p, frame, [&] { p.setText("Slices", i % 2 ? "all" : "big"); },
                          [] { return true; }, r))
          return std::fprintf(stderr, "the areas never arrived\n"), 1;
        all.push_back(r);
      }
      std::printf("mask of %zu vertices, ",
                  p.areas().vertices().size() / AreaMesh::kFloatsPerVertex);
      report((std::string("100,010-point slice mask, ") + how).c_str(), all);
    }
    p.DeInitGL();
  }
  glDeleteTextures(1, &input);
  return 0;
}
