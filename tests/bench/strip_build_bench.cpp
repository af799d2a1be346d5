// Strip builds at their hardest, one process per case so that every case starts with
// cold caches and its peak memory is its own: 2000 distinct CJK characters (the
// code-point cap, every glyph different) and a 2000-character Latin line at 256 px, in
// WenQuanYi Micro Hei and Noto Sans CJK, plus DejaVu Sans for the Latin line; and a
// damaged font whose one glyph is 30000 units tall and wide (30 em), of which the strip
// keeps a few hundred rows. Magnified (text drawn taller than the strip): 40 distinct
// Latin letters, which get the multi-channel field, beside the same line unmagnified,
// and the 2000 CJK characters, which keep the one-byte field.
//
//   text_strip_build_bench            runs every case, each in a child process
//   text_strip_build_bench CASE       runs one case in this process
//
// Per case: the first build (the font file is read too), the median of the builds after
// it, each as wall and CPU time of the whole process (other cores included), and the
// peak resident memory of the process above what it held before the first build.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "stb_truetype.h"
#include "tests/text/font_bytes.h"
#include "tests/text/font_files.h"
#include "text/strip_builder.h"

extern char** environ;

namespace {

struct Case {
  const char* name;
  const char* file;
  int face;
  const char* family;
  enum Text { kCjk, kLatin, kHuge, kLatin40 } text;
  bool magnified = false;
};

const Case kCases[] = {
    {"cjk-distinct/wqy", "truetype/wqy/wqy-microhei.ttc", 0, "WenQuanYi Micro Hei", Case::kCjk},
    {"cjk-distinct/noto", "opentype/noto/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP", Case::kCjk},
    {"latin-2000/wqy", "truetype/wqy/wqy-microhei.ttc", 0, "WenQuanYi Micro Hei", Case::kLatin},
    {"latin-2000/noto", "opentype/noto/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP", Case::kLatin},
    {"latin-2000/dejavu", "truetype/dejavu/DejaVuSans.ttf", 0, "DejaVu Sans", Case::kLatin},
    {"huge-glyph/synthetic", nullptr, 0, "Huge", Case::kHuge},
    {"latin-40/dejavu", "truetype/dejavu/DejaVuSans.ttf", 0, "DejaVu Sans", Case::kLatin40},
    {"latin-40-mag/dejavu", "truetype/dejavu/DejaVuSans.ttf", 0, "DejaVu Sans", Case::kLatin40, true},
    {"latin-40-mag/noto", "opentype/noto/NotoSansCJK-Regular.ttc", 0, "Noto Sans CJK JP", Case::kLatin40, true},
    {"cjk-mag/wqy", "truetype/wqy/wqy-microhei.ttc", 0, "WenQuanYi Micro Hei", Case::kCjk, true},
};

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  }
}

// The first 2000 ideographs from U+4E00 that the font has.
std::string distinctCjk(const std::vector<uint8_t>& bytes, int face) {
  stbtt_fontinfo info;
  std::string text;
  if (!stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), face))) return text;
  int n = 0;
  for (uint32_t c = 0x4E00; c < 0x9FFF && n < 2000; ++c)
    if (stbtt_FindGlyphIndex(&info, static_cast<int>(c))) appendUtf8(text, c), ++n;
  return text;
}

std::string latinLine() {
  std::string t;
  while (t.size() < 2000)
    t += "Pack my box with five dozen liquor jugs, said the Quick Brown Fox in 2026! ";
  t.resize(2000);
  return t;
}

// A font file whose glyph for "A" is a 30000-unit square (1000 units per em).
std::string hugeGlyphFont() {
  const kes::test::Bytes bytes =
      kes::test::outlineFont({{{{0, -15000}, {30000, -15000}, {30000, 15000}, {0, 15000}}}});
  const std::string path = "/tmp/kes-bench-huge-glyph-" + std::to_string(getpid()) + ".ttf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long residentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int runCase(const Case& c, int repeats) {
  kes::fonts::Face face;
  face.path = c.file ? kes::test::systemFont(c.file) : hugeGlyphFont();
  face.faceIndex = c.face;
  face.family = c.family;
  face.style = "Regular";
  const kes::fonts::Catalogue catalogue = kes::fonts::buildFamilies({face});
  kes::fonts::StripRequest r;
  r.family = c.family;
  r.size = 256;
  r.padRatio = 0.22f;
  r.magnified = c.magnified;
  r.text = c.text == Case::kCjk ? distinctCjk(kes::test::readFont(c.file), c.face)
           : c.text == Case::kLatin ? latinLine()
           : c.text == Case::kLatin40 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"
                                      : "A";
  if (r.text.empty()) {
    std::fprintf(stderr, "%s: font missing\n", c.name);
    return 1;
  }
  const long before = residentKiB();
  std::vector<double> wall, cpu;
  int texW = 0, texH = 0, pad = 0;
  size_t bytes = 0;
  bool multi = false;
  for (int i = 0; i < repeats; ++i) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    auto s = kes::fonts::buildStrip(catalogue, r);
    cpu.push_back(cpuSeconds() - c0);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
    if (!s->ok) {
      std::fprintf(stderr, "%s: build failed\n", c.name);
      return 1;
    }
    texW = s->texW, texH = s->texH, pad = static_cast<int>(s->pad);
    bytes = s->pixels.size() + s->multi.size() * sizeof(uint16_t);
    multi = s->multiChannel;
  }
  if (!c.file) std::remove(face.path.c_str());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const std::vector<double> warmWall(wall.begin() + 1, wall.end()), warmCpu(cpu.begin() + 1, cpu.end());
  std::printf("%-20s first %7.1f ms wall %7.1f ms cpu | then %7.1f ms wall %7.1f ms cpu | peak +%6.1f MiB"
              " | tex %dx%d %s %.2f MiB pad %d\n",
              c.name, wall[0] * 1e3, cpu[0] * 1e3, median(warmWall) * 1e3, median(warmCpu) * 1e3,
              static_cast<double>(ru.ru_maxrss - before) / 1024.0, texW, texH, multi ? "rgba16" : "r8",
              static_cast<double>(bytes) / (1024.0 * 1024.0), pad);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = 5;
  if (argc > 1) {
    for (const Case& c : kCases)
      if (std::strcmp(argv[1], c.name) == 0) return runCase(c, repeats);
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
  }
  int failed = 0;
  for (const Case& c : kCases) {
    std::fflush(stdout);
    char* args[] = {argv[0], const_cast<char*>(c.name), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return failed;
}
