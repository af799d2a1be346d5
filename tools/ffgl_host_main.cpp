// kes_ffgl_host: drives an FFGL plug-in library headless, the way a host does, and
// writes the frames it draws as PNG.
//
//   kes_ffgl_host PLUGIN [--size WxH] [--input FILE.png | --pattern WxH]
//                 [--hardware WxH] [--set NAME=VALUE]... [--frames N]
//                 [--settle SECONDS] [--compare FILE.png] [--out FILE.png]
//
// --settle keeps drawing (in real time) until the frame has stopped changing, so that the
// plug-in's background work shows; --compare then holds the last frame against a picture.
// Exit status 0 when every call succeeded, the plug-in left GL state at defaults and the
// frame matched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/ffgl_host.h"
#include "tools/headless_gl.h"

namespace {

// Both numbers must be read and lie in 1..16384; "320" or "0x10" fail. Text after the height is
// not checked, so "320x180p" passes.
bool parseSize(const char* text, int& w, int& h) {
  return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384;
}

// Returns 2, the status for a bad command line, so callers can write return usage().
int usage() {
  std::fprintf(stderr,
               "usage: kes_ffgl_host PLUGIN [--size WxH] [--input FILE.png | --pattern WxH]\n"
               "                     [--hardware WxH] [--set NAME=VALUE]... [--frames N]\n"
               "                     [--settle SECONDS] [--compare FILE.png] [--out FILE.png]\n");
  return 2;
}

// Names the parameter type codes for the printed parameter list; any code not listed prints as
// "other".
const char* typeName(uint32_t type) {
  switch (type) {
    case 0: return "bool";
    case 1: return "event";
    case 2: return "red";
    case 3: return "green";
    case 4: return "blue";
    case 10: return "float";
    case 11: return "option";
    case 13: return "integer";
    case 14: return "file";
    case 100: return "text";
    case 203: return "alpha";
    default: return "other";
  }
}

}  // namespace

// Order matters: the GL context comes before the plug-in, load before instantiate, and parameters
// and input before frames. Settling, comparing and writing use the last frame. Exit status is 2
// for a bad command line and 1 for any failure.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string pluginPath = argv[1];
  int width = 320, height = 180, hardwareWidth = 0, hardwareHeight = 0, frames = 1;
  std::string inputPath, outPath, comparePath;
  double settleSeconds = 0;
  int patternWidth = 0, patternHeight = 0;
  std::vector<std::pair<std::string, std::string>> sets;
  // Every option takes one value, so each pass eats two arguments, and an option left without a
  // value ends in usage. A repeated option overwrites the earlier one, except --set, which adds to
  // the list.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!next) return usage();
    ++i;
    if (arg == "--size") {
      if (!parseSize(next, width, height)) return usage();
    } else if (arg == "--input") {
      inputPath = next;
    } else if (arg == "--pattern") {
      if (!parseSize(next, patternWidth, patternHeight)) return usage();
    } else if (arg == "--hardware") {
      if (!parseSize(next, hardwareWidth, hardwareHeight)) return usage();
    } else if (arg == "--set") {
      const char* eq = std::strchr(next, '=');
      if (!eq) return usage();
      // Split at the first '=', so "--set Text=a=b" gives Text the value "a=b".
      sets.emplace_back(std::string(next, eq), std::string(eq + 1));
    } else if (arg == "--frames") {
      // atoi gives 0 for text that is not a number, so "--frames x" is turned down by the check
      // below.
      frames = std::atoi(next);
      if (frames < 1) return usage();
    } else if (arg == "--out") {
      outPath = next;
    } else if (arg == "--settle") {
      settleSeconds = std::atof(next);
      if (!(settleSeconds > 0 && settleSeconds <= 600)) return usage();
    } else if (arg == "--compare") {
      comparePath = next;
    } else {
      return usage();
    }
  }

  // Made current on this thread before anything else, since instantiate and every later plug-in
  // call need it.
  const std::string glError = kes::tools::makeHeadlessGlCurrent();
  if (!glError.empty()) {
    std::fprintf(stderr, "kes_ffgl_host: no GL context: %s\n", glError.c_str());
    return 1;
  }
  std::printf("gl: %s\n", kes::tools::glDescription().c_str());

  kes::tools::FfglHost host;
  std::string error;
  if (!host.load(pluginPath, error)) {
    std::fprintf(stderr, "kes_ffgl_host: %s: %s\n", pluginPath.c_str(), error.c_str());
    return 1;
  }
  const auto& info = host.info();
  // The precisions limit how many characters are read from the ID and name fields, so a full field
  // with no terminating nul still prints.
  std::printf("plug-in: '%.4s' \"%.16s\" type %u, API %u.%u", info.PluginUniqueID,
              info.PluginName, info.PluginType, info.APIMajorVersion, info.APIMinorVersion);
  if (const auto* extended = host.extendedInfo())
    std::printf(", version %u.%u", extended->PluginMajorVersion, extended->PluginMinorVersion);
  std::printf("\n");
  for (const auto& p : host.params()) {
    std::printf("  %2u %-20s %-7s", p.index, p.name.c_str(), typeName(p.type));
    // Text and file parameters show their default text; the others show their default and range,
    // then any option labels after '|'.
    if (kes::ffgl::isTextType(p.type))
      std::printf(" \"%s\"", p.defaultText.c_str());
    else
      std::printf(" %g [%g, %g]", double(p.defaultValue), double(p.minValue), double(p.maxValue));
    for (const auto& o : p.options) std::printf(" |%s", o.c_str());
    if (!p.group.empty()) std::printf("  (%s)", p.group.c_str());
    std::printf("\n");
  }

  // Checked only after load, because the plug-in type is known only from its information; it exits
  // 2, before instantiating.
  if (host.isSource() && (!inputPath.empty() || patternWidth > 0)) {
    std::fprintf(stderr, "kes_ffgl_host: a source takes no input; drop --input and --pattern\n");
    return 2;
  }
  // Only a warning: the run goes on with a single input at most.
  if (host.minimumInputs() > 1)
    std::fprintf(stderr, "kes_ffgl_host: the plug-in wants %d inputs; this host sends at most one\n",
                 host.minimumInputs());

  int status = 0;
  if (!host.instantiate(width, height, error)) {
    std::fprintf(stderr, "kes_ffgl_host: %s\n", error.c_str());
    return 1;
  }
  for (const auto& [name, value] : sets) {
    // A failed --set is reported and fails the run, but frames are still drawn with the other
    // settings.
    if (!host.setParam(name, value, error)) {
      std::fprintf(stderr, "kes_ffgl_host: %s\n", error.c_str());
      status = 1;
    }
  }
  kes::tools::Picture input;
  if (!inputPath.empty()) {
    if (!kes::tools::readPng(inputPath, input, error)) {
      std::fprintf(stderr, "kes_ffgl_host: %s\n", error.c_str());
      return 1;
    }
  } else if (patternWidth > 0) {
    input = kes::tools::testPattern(patternWidth, patternHeight);
  }
  // With neither --input nor --pattern, input is an empty picture, and no input texture is sent.
  host.setInput(input, hardwareWidth, hardwareHeight);

  kes::tools::Picture output;
  // Each frame overwrites output, so only the last one is settled, compared or written. A failed
  // frame fails the run, but the loop goes on.
  for (int f = 0; f < frames; ++f) {
    if (!host.renderFrame(output, error)) {
      std::fprintf(stderr, "kes_ffgl_host: frame %d: %s\n", f, error.c_str());
      status = 1;
    }
  }
  // Settling runs only when everything so far succeeded. With at least 4 ms slept per frame, 25
  // identical frames in a row mean the picture stayed the same for at least 100 ms.
  if (settleSeconds > 0 && status == 0) {
    // Settled: the same pixels many frames in a row, with time passing between them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(settleSeconds);
    kes::tools::Picture previous = output;
    int same = 0;
    while (same < 25 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      if (!host.renderFrame(output, error)) {
        std::fprintf(stderr, "kes_ffgl_host: settling: %s\n", error.c_str());
        status = 1;
        break;
      }
      // Any changed frame sets the count back to 0.
      same = output.rgba == previous.rgba ? same + 1 : 0;
      previous = output;
    }
    // Also reached after a render error breaks the loop, so that case prints this line as well.
    if (same < 25) {
      std::fprintf(stderr, "kes_ffgl_host: the frame never settled\n");
      status = 1;
    }
  }
  if (!comparePath.empty()) {
    kes::tools::Picture expected;
    if (!kes::tools::readPng(comparePath, expected, error)) {
      std::fprintf(stderr, "kes_ffgl_host: %s\n", error.c_str());
      status = 1;
    } else if (expected.width != output.width || expected.height != output.height) {
      std::fprintf(stderr, "kes_ffgl_host: %s is %dx%d, the frame %dx%d\n", comparePath.c_str(),
                   expected.width, expected.height, output.width, output.height);
      status = 1;
    } else {
      // Each channel value, alpha included, may be off by 2: 128 against 130 passes, 128 against
      // 131 counts. worst reports the largest difference seen.
      int differing = 0, worst = 0;
      for (size_t i = 0; i < output.rgba.size(); ++i) {
        const int d = std::abs(int(output.rgba[i]) - int(expected.rgba[i]));
        worst = std::max(worst, d);
        differing += d > 2;
      }
      std::printf("compare: %d channel values differ by more than 2 (worst %d)\n", differing, worst);
      if (differing > 0) status = 1;
    }
  }
  // Written even when the run failed, so the frame that failed can be looked at.
  if (!outPath.empty() && !kes::tools::writePng(outPath, output)) {
    std::fprintf(stderr, "kes_ffgl_host: cannot write %s\n", outPath.c_str());
    status = 1;
  }
  // The fault list is read after deinstantiate, so it includes whatever that call recorded as well
  // as the frames' faults.
  host.deinstantiate();
  for (const auto& fault : host.stateFaults()) {
    std::fprintf(stderr, "kes_ffgl_host: GL state left behind after %s\n", fault.c_str());
    status = 1;
  }
  host.unload();
  std::printf("%s\n", status == 0 ? "ok" : "failed");
  return status;
}
