// What making a mipmapped texture's storage costs on this GL, by the ways a streamed
// upload could make it, for the sizes that arrive: the widest folded strip (R8, 4096 x
// 16384) and the largest picture (RGBA8, 2048 x 2048). Each way is timed call by call
// (glFinish around each, wall and process CPU) up to and including the first draw that
// samples the texture, which is where a driver may gather levels made apart; the worst
// single call is what one frame would pay. Ways:
//  - storage:      glTexStorage2D for every level, then sub-images (what StreamTexture does);
//  - base first:   glTexImage2D with each level's pixels, level 0 first;
//  - small first:  the same, smallest level first (one level per frame);
//  - small null:   glTexImage2D(null) smallest level first, then sub-images;
//  - reused:       sub-images into storage of the same size made before (the spare).
// Usage: texture_storage_bench [repeats]
#include <time.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/headless_gl.h"

namespace {

double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct Worst {
  double wall = 0, cpu = 0, totalCpu = 0;
  std::string call;
};

// Runs one GL call between glFinish, keeping the dearest.
template <typename F>
void timed(Worst& w, const std::string& call, F&& f) {
  glFinish();
  const double w0 = wallMs(), c0 = cpuMs();
  f();
  glFinish();
  const double wall = wallMs() - w0, cpu = cpuMs() - c0;
  w.totalCpu += cpu;
  if (cpu > w.cpu) w = {wall, cpu, w.totalCpu, call};
}

GLuint program = 0;

// A 16 x 16 target and a program that samples level 0 and level 3.
void makeSampler() {
  const char* vs =
      "#version 410\nvoid main(){vec2 p=vec2((gl_VertexID&1)*4-1,(gl_VertexID>>1)*4-1);"
      "gl_Position=vec4(p,0,1);}";
  const char* fs =
      "#version 410\nuniform sampler2D t;out vec4 o;void main(){vec2 uv=gl_FragCoord.xy/16.0;"
      "o=textureLod(t,uv,0.0)+textureLod(t,uv,3.0);}";
  const GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(v, 1, &vs, nullptr);
  glShaderSource(f, 1, &fs, nullptr);
  glCompileShader(v);
  glCompileShader(f);
  program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  GLuint target = 0, fbo = 0, vao = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 16, 16);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glViewport(0, 0, 16, 16);
  glUseProgram(program);
}

struct Size {
  const char* name;
  int width, height;
  GLenum internalFormat, format;
  int bytesPerTexel;
};

void run(const Size& s, const std::string& way, int repeats) {
  int levels = 1;
  for (int side = std::max(s.width, s.height); side > 1; side /= 2) ++levels;
  const auto lw = [&](int l) { return std::max(s.width >> l, 1); };
  const auto lh = [&](int l) { return std::max(s.height >> l, 1); };
  std::vector<std::vector<unsigned char>> px(static_cast<size_t>(levels));
  for (int l = 0; l < levels; ++l)
    px[size_t(l)].assign(size_t(lw(l)) * size_t(lh(l)) * size_t(s.bytesPerTexel),
                         (unsigned char)(10 + l));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLuint spare = 0;
  if (way == "reused") {
    glGenTextures(1, &spare);
    glBindTexture(GL_TEXTURE_2D, spare);
    glTexStorage2D(GL_TEXTURE_2D, levels, s.internalFormat, s.width, s.height);
  }
  std::vector<Worst> all;
  for (int r = 0; r < repeats; ++r) {
    Worst w;
    GLuint t = spare;
    if (!t) glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    const auto subImages = [&] {
      for (int l = 0; l < levels; ++l)
        timed(w, "sub-image " + std::to_string(l), [&] {
          glTexSubImage2D(GL_TEXTURE_2D, l, 0, 0, lw(l), lh(l), s.format, GL_UNSIGNED_BYTE,
                          px[size_t(l)].data());
        });
    };
    const auto image = [&](int l, bool data) {
      timed(w, std::string(data ? "image " : "null image ") + std::to_string(l), [&] {
        glTexImage2D(GL_TEXTURE_2D, l, GLint(s.internalFormat), lw(l), lh(l), 0, s.format,
                     GL_UNSIGNED_BYTE, data ? px[size_t(l)].data() : nullptr);
      });
    };
    if (way == "storage") {
      timed(w, "glTexStorage2D", [&] {
        glTexStorage2D(GL_TEXTURE_2D, levels, s.internalFormat, s.width, s.height);
      });
      subImages();
    } else if (way == "base first") {
      for (int l = 0; l < levels; ++l) image(l, true);
    } else if (way == "small first") {
      for (int l = levels - 1; l >= 0; --l) image(l, true);
    } else if (way == "small null") {
      for (int l = levels - 1; l >= 0; --l) image(l, false);
      subImages();
    } else {
      subImages();
    }
    timed(w, "first draw", [&] { glDrawArrays(GL_TRIANGLES, 0, 3); });
    if (t != spare) glDeleteTextures(1, &t);
    all.push_back(w);
  }
  if (spare) glDeleteTextures(1, &spare);
  std::sort(all.begin(), all.end(), [](const Worst& a, const Worst& b) { return a.cpu < b.cpu; });
  const Worst& m = all[all.size() / 2];
  std::printf("  %-12s worst call %-16s %8.1f ms wall %8.1f ms CPU; all calls %8.1f ms CPU\n",
              way.c_str(), m.call.c_str(), m.wall, m.cpu, m.totalCpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string error = kes::tools::makeHeadlessGlCurrent();
  if (!error.empty()) return std::fprintf(stderr, "no GL: %s\n", error.c_str()), 1;
  makeSampler();
  {  // The program's own first draw is not a texture's cost.
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexStorage2D(GL_TEXTURE_2D, 2, GL_R8, 2, 2);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    glDeleteTextures(1, &t);
  }
  std::printf("%s; median of %d, by the dearest call\n", kes::tools::glDescription().c_str(),
              repeats);
  const Size sizes[] = {{"strip R8 4096 x 16384", 4096, 16384, GL_R8, GL_RED, 1},
                        {"picture RGBA8 2048 x 2048", 2048, 2048, GL_RGBA8, GL_RGBA, 4}};
  for (const Size& s : sizes) {
    std::printf("%s\n", s.name);
    for (const char* way : {"storage", "base first", "small first", "small null", "reused"})
      run(s, way, repeats);
  }
  return 0;
}
