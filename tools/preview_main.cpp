// wordloop-preview: renders an FFGL plug-in library offline, frame by frame, at a fixed
// frame rate, into PNG frames, an animated GIF and a contact sheet. The same command
// gives the same bytes: the plug-in's clock moves by exactly one frame step per frame
// (tools/preview_clock.h), and recording starts only once the plug-in says that its last
// frame drew what it was asked for (text strip, picture, slice areas: kesInstanceSettled).
//
// Run with --help for the options.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform.h"
#include "slices/slice_set.h"
#include "tools/contact_sheet.h"
#include "tools/ffgl_host.h"
#include "tools/gif_writer.h"
#include "tools/headless_gl.h"
#include "tools/preview_clock.h"

#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

namespace fs = std::filesystem;
using kes::tools::FfglHost;
using kes::tools::HostParam;
using kes::tools::Picture;

// Program name used as the prefix of every error, warning and progress line written to stderr.
constexpr const char* kName = "wordloop-preview";
// Without the plug-in's own word, warm-up ends once the frame has not changed for the
// settle time after something appeared, or for this many settle times when nothing ever
// appears (an empty text).
constexpr double kQuietWhenNothingAppears = 4.0;
// Only a fault takes this long (a strip of the longest text builds in seconds on one core):
// the run stops with an error rather than record a half-built picture.
constexpr double kLongestWarmUp = 180.0;
// The contact sheet shows at most this many frames, spread from the first frame to the last and
// laid out this many to a row.
constexpr int kSheetCells = 12;
constexpr int kSheetColumns = 4;

// Help text printed by main through printf: its one %s is replaced by " (default LIBRARY)" when a
// default plug-in is compiled in, and by nothing otherwise.
const char* const kUsage =
    "usage: wordloop-preview [--plugin LIBRARY] [options]\n"
    "\n"
    "Renders an FFGL plug-in library offline at a fixed frame rate.\n"
    "\n"
    "  --plugin FILE        plug-in library (.so of the Linux build)%s\n"
    "  --set LABEL=VALUE    a parameter by its host label; options by label or index,\n"
    "                       on/off for switches, text and file paths as they are\n"
    "  --size WxH           output size (default 640x360)\n"
    "  --fps N              frames per second (default 30)\n"
    "  --frames N           number of frames, or\n"
    "  --duration SECONDS   length of the recording (default 2 seconds)\n"
    "  --input FILE         effect input: a picture (PNG, JPEG, BMP, TGA, GIF)\n"
    "  --input-dir DIR      effect input: the pictures of a folder in name order, one per frame\n"
    "                       (default for effects: the built-in test pattern)\n"
    "  --slices FILE        a host Advanced Output file, installed into a temporary\n"
    "                       Documents folder for the run; when it only names a preset\n"
    "                       (the live file of newer hosts), that preset is installed\n"
    "                       beside it: NAME.xml from the same folder, or from the host's\n"
    "                       Presets/Advanced Output folder, or the file given with\n"
    "                       --slices-preset\n"
    "  --slices-preset FILE the preset that the --slices file names\n"
    "  --frames-dir DIR     write every frame as DIR/frame-0000.png ...\n"
    "  --gif FILE           write an animated GIF\n"
    "  --sheet FILE         write a contact sheet (PNG): frames with the parameter summary\n"
    "  --thumbnail FILE     write the first frame as C++ source for a plug-in's browser\n"
    "                       thumbnail: width, height, then 0xRRGGBBAA words, rows top first\n"
    "  --settle SECONDS     for a plug-in that cannot say when its background work is\n"
    "                       done: quiet time that ends the warm-up (default 0.5)\n"
    "  --quiet              no progress lines\n";

// Settings of one run as parseOptions leaves them. A frames value of 0 means "not given";
// parseOptions then derives it from duration and fps, so run always sees a count of at least 1.
struct Options {
  std::string plugin;
  std::vector<std::pair<std::string, std::string>> sets;
  int width = 640, height = 360;
  double fps = 30;
  int frames = 0;
  double duration = 2;
  std::string input, inputDir, slices, slicesPreset, framesDir, gif, sheet, thumbnail;
  double settle = 0.5;
  bool quiet = false;
};

// Reports a run-time failure and gives exit status 1. Command-line mistakes use status 2 in main
// instead.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
  return 1;
}

double realSeconds() {
  // A clock the preview's own override never holds: readings from this executable pass.
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Accepts only a whole, finite number. For example, "12abc" stops at 'a' and is refused, "1e999"
// sets ERANGE and is refused, and "nan" or "inf" fail the isfinite test.
bool parseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// The trailing %c catches anything after the height: "640x360" converts 2 fields and passes,
// "640x360p" converts 3 and is refused. Each side must be 1 to 8192.
bool parseSize(const std::string& text, int& w, int& h) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) == 2 && w > 0 && h > 0 &&
         w <= 8192 && h <= 8192;
}

// Parses the command line; an empty result means success.
std::string parseOptions(int argc, char** argv, Options& o) {
#ifdef KES_PREVIEW_PLUGIN
  // A compiled-in default library, which any --plugin later on the command line replaces.
  o.plugin = KES_PREVIEW_PLUGIN;
#endif
  // Every option except --quiet consumes the next argument as its value, even one that starts with
  // "--". So "--gif --quiet" names a GIF file called "--quiet". --help never reaches this loop
  // because main handles it first.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (i + 1 >= argc) return "option " + arg + " needs a value (see --help)";
    const std::string value = argv[++i];
    double number = 0;
    if (arg == "--plugin") {
      o.plugin = value;
    } else if (arg == "--set") {
      const size_t eq = value.find('=');
      // The split is at the first '=', so a value may itself contain '=' or be empty ("Text=" sets
      // an empty text). An empty label is refused.
      if (eq == std::string::npos || eq == 0) return "--set takes LABEL=VALUE, not '" + value + "'";
      o.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (arg == "--size") {
      if (!parseSize(value, o.width, o.height)) return "--size takes WxH (1 to 8192), not '" + value + "'";
    } else if (arg == "--fps") {
      if (!parseNumber(value, o.fps) || o.fps < 1 || o.fps > 240)
        return "--fps takes a number from 1 to 240, not '" + value + "'";
    } else if (arg == "--frames") {
      // The number is parsed as a double and must be whole, so "60" passes and "60.5" or "6e1x" do
      // not.
      if (!parseNumber(value, number) || number < 1 || number > 100000 || number != std::floor(number))
        return "--frames takes a whole number from 1 to 100000, not '" + value + "'";
      o.frames = int(number);
    } else if (arg == "--duration") {
      if (!parseNumber(value, o.duration) || o.duration <= 0 || o.duration > 3600)
        return "--duration takes seconds above 0 (at most 3600), not '" + value + "'";
    } else if (arg == "--input") {
      o.input = value;
    } else if (arg == "--input-dir") {
      o.inputDir = value;
    } else if (arg == "--slices") {
      o.slices = value;
    } else if (arg == "--slices-preset") {
      o.slicesPreset = value;
    } else if (arg == "--frames-dir") {
      o.framesDir = value;
    } else if (arg == "--gif") {
      o.gif = value;
    } else if (arg == "--sheet") {
      o.sheet = value;
    } else if (arg == "--thumbnail") {
      o.thumbnail = value;
    } else if (arg == "--settle") {
      if (!parseNumber(value, o.settle) || o.settle < 0 || o.settle > 60)
        return "--settle takes seconds from 0 to 60, not '" + value + "'";
    } else {
      return "unknown option '" + arg + "' (see --help)";
    }
  }
  // Checks that need the whole command line. They run after the loop, so the order of options does
  // not matter.
  if (o.plugin.empty()) return "no plug-in library given (--plugin)";
  if (!o.input.empty() && !o.inputDir.empty()) return "--input and --input-dir exclude each other";
  if (!o.slicesPreset.empty() && o.slices.empty()) return "--slices-preset needs the --slices file that names it";
  if (o.framesDir.empty() && o.gif.empty() && o.sheet.empty() && o.thumbnail.empty())
    return "nothing to write: give --frames-dir, --gif, --sheet or --thumbnail";
  // --frames wins over --duration. Otherwise the count is duration × fps rounded: 2 s at 30 fps
  // gives 60, and 0.01 s at 30 fps gives lround(0.3) = 0, which max lifts to 1.
  if (o.frames == 0) o.frames = std::max(1, int(std::lround(o.duration * o.fps)));
  return {};
}

// True only for a regular file that can also be opened. A folder, a missing path or an unreadable
// file all give false.
bool readable(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream file(path, std::ios::binary);
  return file.good();
}

bool loadPicture(const std::string& path, Picture& picture, std::string& error) {
  int w = 0, h = 0, channels = 0;
  // Asking for 4 channels makes stb_image return RGBA whatever the file holds, so the copy below
  // is always width × height × 4 bytes.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!data) {
    error = "cannot read picture '" + path + "': " + stbi_failure_reason();
    return false;
  }
  picture.width = w;
  picture.height = h;
  picture.rgba.assign(data, data + size_t(w) * size_t(h) * 4);
  stbi_image_free(data);
  return true;
}

// Collects picture files by extension, compared in lower case so "A.PNG" counts. The list is
// sorted by full path in byte order, so "f10.png" comes before "f2.png". The caller learns of
// failure from `error`, not from the list: a folder read error or an empty folder both set it.
std::vector<std::string> picturesIn(const std::string& dir, std::string& error) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (it->is_regular_file() &&
        (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tga" ||
         ext == ".gif"))
      files.push_back(it->path().string());
  }
  if (ec) error = "cannot read folder '" + dir + "': " + ec.message();
  else if (files.empty()) error = "no pictures in folder '" + dir + "'";
  std::sort(files.begin(), files.end());
  return files;
}

// What the plug-in will find in the Documents folder: the host file given, and the
// preset it names when it is only a pointer to one.
struct SliceFiles {
  // Path of the file the user gave; it is copied in as the host's AdvancedOutput.xml.
  std::string live;
  std::string preset;      // empty unless the live file names one
  std::string presetName;  // as the live file names it
};

// Reads the slice file as the plug-in will, so a file that would leave the plug-in
// drawing over the full output is refused here with the reason.
bool planSlices(const Options& o, SliceFiles& files, std::string& error) {
  // The live file is always installed as given. The checks below only decide whether a preset has
  // to go with it, and which one.
  files.live = o.slices;
  // Reads one file with the same size limit and parser the plug-in uses. On failure it fills
  // `error` and returns false.
  const auto read = [&](const std::string& path, kes::SliceSet& set) {
    std::vector<uint8_t> bytes;
    if (!kes::platform::readFile(path, bytes, kes::kMaxSliceFileBytes)) {
      error = "cannot read slice file '" + path + "'";
      return false;
    }
    if (!kes::readSliceShapes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), set)) {
      error = "slice file '" + path + "' is not XML the plug-in can read";
      return false;
    }
    return true;
  };
  kes::SliceSet live;
  if (!read(o.slices, live)) return false;
  // A live file with slices of its own needs no preset, so an explicit --slices-preset is refused
  // as a mistake rather than ignored.
  if (!live.slices.empty()) {
    if (o.slicesPreset.empty()) return true;
    error = "slice file '" + o.slices + "' has slices of its own and names no preset; --slices-preset is for a "
            "file that only names one";
    return false;
  }
  if (live.presetFile.empty()) {
    error = "slice file '" + o.slices + "' has no enabled slice and names no preset";
    return false;
  }
  files.presetName = live.presetFile;
  // Where the host keeps it: a "Preferences" folder beside "Presets/Advanced Output".
  const std::string inHostFolders = kes::livePresetPath(fs::absolute(o.slices).string(), live.presetFile);
  if (inHostFolders.empty()) {
    error = "slice file '" + o.slices + "' names the preset \"" + live.presetFile +
            "\", which the plug-in would not look for (not a plain file name)";
    return false;
  }
  // Candidate sources for the named preset, tried in order: --slices-preset, NAME.xml beside the
  // live file, then the host's own folder. Only the first that exists is read.
  const std::string beside = (fs::path(o.slices).parent_path() / (live.presetFile + ".xml")).string();
  if (!o.slicesPreset.empty()) {
    files.preset = o.slicesPreset;
  } else if (readable(beside)) {
    files.preset = beside;
  } else if (readable(inHostFolders)) {
    files.preset = inHostFolders;
  } else {
    error = "slice file '" + o.slices + "' only names the preset \"" + live.presetFile + "\", and no " +
            live.presetFile + ".xml is beside it or in its host's Presets/Advanced Output folder; give the "
            "preset with --slices-preset FILE";
    return false;
  }
  kes::SliceSet preset;
  // The chosen preset must itself hold an enabled slice; otherwise the plug-in would fall back to
  // the full output, which this function exists to refuse.
  if (!read(files.preset, preset)) return false;
  if (preset.slices.empty()) {
    error = "preset file '" + files.preset + "' has no enabled slice";
    return false;
  }
  return true;
}

// A temporary home for the run: the plug-in finds the host's slice files only here, so
// the user's own configuration never changes what the preview shows.
class FakeHome {
 public:
  // Deletes the whole temporary tree, including the copied slice files, on every return from run
  // after creation. root_ stays empty when mkdtemp failed, so nothing is removed then.
  ~FakeHome() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  bool create(const SliceFiles& slices, std::string& error) {
    // mkdtemp replaces the XXXXXX in this writable buffer, so after success `pattern` holds the
    // real folder name.
    char pattern[] = "/tmp/wordloop-preview.XXXXXX";
    if (!mkdtemp(pattern)) {
      error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
      return false;
    }
    root_ = pattern;
    // The real home is read before HOME is replaced below. "/" stands in when HOME is unset.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    // Fonts, the font cache and the GL driver's shader cache stay where the user keeps them.
    if (!std::getenv("XDG_DATA_HOME")) setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    if (!std::getenv("XDG_CONFIG_HOME")) setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    if (!std::getenv("XDG_CACHE_HOME")) setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    const std::string documents = root_ + "/Documents";
    // These changes last for the rest of the process. That is why run creates FakeHome before it
    // loads the plug-in.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    unsetenv("OneDrive");
    std::error_code ec;
    fs::create_directories(documents, ec);
    // Without a slice file only an empty Documents folder is made, and the result is just whether
    // that succeeded.
    if (slices.live.empty()) return !ec;
    const fs::path preferences = fs::path(documents) / "Resolume Arena" / "Preferences";
    const fs::path live = preferences / "AdvancedOutput.xml";
    fs::create_directories(preferences, ec);
    // Each step runs only when the previous one left `ec` clear, so the first failure is the one
    // reported. The folder is new, so copy_file never meets an existing target.
    if (!ec) fs::copy_file(slices.live, live, ec);
    if (!ec && !slices.preset.empty()) {
      // Exactly where the plug-in looks for the preset its live file names.
      const fs::path preset = kes::livePresetPath(live.string(), slices.presetName);
      fs::create_directories(preset.parent_path(), ec);
      if (!ec) fs::copy_file(slices.preset, preset, ec);
    }
    if (ec) error = "cannot install the slice file: " + ec.message();
    return !ec;
  }

 private:
  std::string root_;
};

// Puts the separator before every item except the first; ({"a","b"}, ", ") gives "a, b".
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : separator) + s;
  return out;
}

// %g keeps numbers short: 30 gives "30", 0.5 gives "0.5", and 1000000 gives "1e+06".
std::string formatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Lists every parameter label in quotes, to show with an unknown --set label.
std::string labelList(const std::vector<HostParam>& params) {
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back("\"" + p.name + "\"");
  return joined(names, ", ");
}

// Checks one --set against what the plug-in declared and turns it into what the host
// library's setParam takes. Empty result: fine.
std::string checkValue(const HostParam& p, std::string& value) {
  using namespace kes::ffgl;
  // Text is passed through unchanged, even when empty.
  if (p.type == FF_TYPE_TEXT) return {};
  // An empty file value passes as is. A given path must be a readable regular file, and it is then
  // made absolute against the preview's working directory.
  if (p.type == FF_TYPE_FILE) {
    if (value.empty()) return {};
    if (!readable(value)) return "cannot read file '" + value + "' for \"" + p.name + "\"";
    std::error_code ec;
    value = fs::absolute(value, ec).string();
    return {};
  }
  // A label match is tried first. An index must be whole and within 0 … count−1: with 3 options,
  // "1" passes while "3" and "1.5" do not. The value itself is left as written.
  if (p.type == FF_TYPE_OPTION) {
    for (const auto& label : p.options)
      if (label == value) return {};
    double index = 0;
    if (parseNumber(value, index) && index >= 0 && index < double(p.options.size()) &&
        index == std::floor(index))
      return {};
    std::vector<std::string> labels;
    for (const auto& label : p.options) labels.push_back("\"" + label + "\"");
    return "\"" + p.name + "\" has no option '" + value + "'; options: " + joined(labels, ", ");
  }
  // Switches and events accept on/true/1 and off/false/0, and the value is rewritten to "1" or "0"
  // before it reaches setParam.
  if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT) {
    if (value == "on" || value == "true" || value == "1") value = "1";
    else if (value == "off" || value == "false" || value == "0") value = "0";
    else return "\"" + p.name + "\" is a switch: on or off, not '" + value + "'";
    return {};
  }
  // All other types are numeric. The value must parse, must be whole for integers, and must lie
  // within the declared minimum and maximum, both ends included.
  double number = 0;
  if (!parseNumber(value, number))
    return "\"" + p.name + "\" takes a number, not '" + value + "'";
  if (p.type == FF_TYPE_INTEGER && number != std::floor(number))
    return "\"" + p.name + "\" takes a whole number, not '" + value + "'";
  if (number < double(p.minValue) || number > double(p.maxValue))
    return "\"" + p.name + "\" = " + value + " is outside " + formatNumber(p.minValue) + " … " +
           formatNumber(p.maxValue);
  return {};
}

// PNG stores straight alpha; the plug-in draws premultiplied colour.
Picture straightAlpha(const Picture& premultiplied) {
  Picture out = premultiplied;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    const unsigned a = out.rgba[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) out.rgba[i + size_t(c)] = uint8_t(std::min(255u, (out.rgba[i + size_t(c)] * 255u + a / 2) / a));
  }
  return out;
}

// Premultiplied colour over black is the colour itself.
Picture overBlack(const Picture& premultiplied) {
  Picture out = premultiplied;
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  return out;
}

// Writes eight words per line, each "0xRRGGBBAAu,". The result reflects the stream after every
// write, so a failed open or write gives false.
bool writeThumbnail(const std::string& path, const Picture& frame) {
  std::ofstream file(path, std::ios::binary);
  file << "// Generated by wordloop-preview --thumbnail: width, height, then 0xRRGGBBAA words,\n"
          "// rows top first.\n"
       << frame.width << ", " << frame.height << ",\n";
  char word[16];
  for (size_t i = 0; i < frame.rgba.size(); i += 4) {
    std::snprintf(word, sizeof word, "0x%02x%02x%02x%02xu,", frame.rgba[i], frame.rgba[i + 1],
                  frame.rgba[i + 2], frame.rgba[i + 3]);
    file << word << ((i / 4 + 1) % 8 == 0 ? "\n" : " ");
  }
  file << "\n";
  return bool(file);
}

// Progress on stderr during recording, timed with the real clock rather than the held one.
class Progress {
 public:
  Progress(bool quiet, int total) : quiet_(quiet), total_(total), start_(realSeconds()) {}
  // Stays silent in the first second and prints at most once per second. The time left is scaled
  // from the mean time per frame: 20 of 60 frames done in 2 s gives 0.1 × 40 = 4 s.
  void step(int done) {
    const double now = realSeconds();
    if (quiet_ || now - start_ < 1.0 || now - last_ < 1.0) return;
    last_ = now;
    const double left = (now - start_) / done * (total_ - done);
    std::fprintf(stderr, "%s: frame %d/%d, %.1f s left\n", kName, done, total_, left);
  }
  double elapsed() const { return realSeconds() - start_; }

 private:
  bool quiet_;
  int total_;
  double start_, last_ = 0;
};

int run(const Options& o) {
  using namespace kes::tools;
  // Everything the run reads is checked before anything is drawn.
  std::string error;
  SliceFiles slices;
  // Without --slices the plan stays empty, and FakeHome then installs no slice file.
  if (!o.slices.empty() && !planSlices(o, slices, error)) return fail(error);
  Picture still;
  std::vector<std::string> inputFiles;
  if (!o.input.empty() && !loadPicture(o.input, still, error)) return fail(error);
  if (!o.inputDir.empty()) {
    inputFiles = picturesIn(o.inputDir, error);
    if (!error.empty()) return fail(error);
  }
  std::error_code ec;
  if (!o.framesDir.empty()) {
    fs::create_directories(o.framesDir, ec);
    if (ec) return fail("cannot make folder '" + o.framesDir + "': " + ec.message());
  }

  // The temporary home has to exist before the plug-in is loaded, so the plug-in sees it from its
  // first lookup.
  FakeHome home;
  if (!home.create(slices, error)) return fail(error);

  // A current GL context is needed before the plug-in is loaded and instantiated.
  const std::string glError = makeHeadlessGlCurrent();
  if (!glError.empty()) return fail("no GL context: " + glError);

  FfglHost host;
  if (!readable(o.plugin)) return fail("cannot read plug-in library '" + o.plugin + "'");
  if (!host.load(o.plugin, error)) return fail("cannot load plug-in '" + o.plugin + "': " + error);
  // RTLD_NOLOAD returns the copy host.load already mapped, or null, and never loads a second one.
  // dlclose only drops this extra reference, so plugMain's address stays valid and marks the
  // library whose clock readings hold() takes over.
  void* library = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* entry = library ? dlsym(library, "plugMain") : nullptr;
  if (library) dlclose(library);
  if (!entry || !previewclock::hold(entry, error))
    return fail("cannot hold the plug-in's clock: " + (entry ? error : std::string("no plugMain")));

  // Every --set is checked before the instance exists, so a typo costs nothing.
  std::vector<std::pair<const HostParam*, std::string>> sets;
  for (const auto& [label, raw] : o.sets) {
    // A negative index means the plug-in declares no parameter with this label.
    const int index = host.findParam(label);
    if (index < 0)
      return fail("no parameter \"" + label + "\"; the plug-in has " + labelList(host.params()));
    std::string value = raw;
    const std::string problem = checkValue(host.params()[size_t(index)], value);
    if (!problem.empty()) return fail(problem);
    // The pointer refers to an entry of host.params(), and the checked value goes with it.
    sets.emplace_back(&host.params()[size_t(index)], value);
  }

  // FFGL type 0 is an effect, which needs an input picture every frame. Other types render without
  // one.
  const bool effect = host.info().PluginType == 0;
  if (!host.instantiate(o.width, o.height, error)) return fail(error);
  std::vector<std::string> summary;
  for (const auto& [param, value] : sets) {
    if (!host.setParam(param->name, value, error)) return fail(error);
    // The sheet shows the value as the plug-in displays it after setting, not the text given on
    // the command line.
    summary.push_back(param->name + " = " + host.display(param->index));
  }
  // Sources get no picture. A folder cycles through its pictures by frame number, so with 5
  // pictures frame 7 uses the third (index 2). Otherwise the still picture is used, or the test
  // pattern at the output size.
  auto inputFor = [&](int frame, Picture& picture) {
    if (!effect) return true;
    if (!inputFiles.empty())
      return loadPicture(inputFiles[size_t(frame) % inputFiles.size()], picture, error);
    picture = still.width > 0 ? still : testPattern(o.width, o.height);
    return true;
  };
  Picture input;
  if (!inputFor(0, input)) return fail(error);
  // The input is set before warm-up, so background work starts on what frame 0 will show.
  host.setInput(input);

  // Warm-up: the clock stands still while background builds finish. A plug-in of this
  // tree says when its last frame drew what it was asked for; for any other library the
  // picture must stand still for the settle time.
  using SettledQuery = kes::ffgl::FFUInt32 (*)(void*);
  // The same RTLD_NOLOAD lookup, now for the optional kesInstanceSettled. Its absence selects the
  // stand-still test below.
  library = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
  const auto settledQuery =
      library ? reinterpret_cast<SettledQuery>(dlsym(library, "kesInstanceSettled")) : nullptr;
  if (library) dlclose(library);
  if (!settledQuery && !o.quiet)
    std::fprintf(stderr, "%s: the plug-in cannot say when its work is done; waiting until its "
                         "picture stands still for %g s\n", kName, o.settle);
  // Warm-up frames all read time 0, so any animation stays still and only background work can
  // change the picture.
  previewclock::set(0);
  Picture first, previous, frame;
  const double warmStart = realSeconds();
  double lastChange = warmStart;
  bool appeared = false;
  // Ends when the plug-in answers 1. When the plug-in cannot answer, it ends once the frame has
  // stopped changing. With --settle 0.5, that is 0.5 s after the last change if the frame ever
  // differed from the first, or after 2 s of no change if it never did. With --settle 0 the first
  // frame already ends warm-up.
  for (int n = 0;; ++n) {
    if (!host.renderFrame(frame, error)) return fail("warm-up frame: " + error);
    const double now = realSeconds();
    if (settledQuery) {
      const kes::ffgl::FFUInt32 settled = settledQuery(host.instance());
      if (settled == 1) break;
      // Answers other than 0 (not yet) and 1 (done) end the run.
      if (settled != 0) return fail("the plug-in does not know its own instance");
    } else {
      if (n == 0) {
        first = frame;
      } else if (frame.rgba != previous.rgba) {
        lastChange = now;
        appeared = appeared || frame.rgba != first.rgba;
      }
      previous = frame;
      const double quiet = now - lastChange;
      if ((appeared && quiet >= o.settle) || quiet >= o.settle * kQuietWhenNothingAppears) break;
    }
    // Measured in real time from the start of warm-up, so slow frames count too.
    if (now - warmStart > kLongestWarmUp) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.0f", kLongestWarmUp);
      return fail(std::string(settledQuery ? "the plug-in's text, picture or areas were still on their way"
                                           : "the picture kept changing") +
                  " after " + seconds + " s with the clock held after " + std::to_string(n + 1) +
                  " frames; nothing recorded");
    }
    // The short pause gives background work time to run between warm-up frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  GifWriter gif;
  if (!o.gif.empty() && !gif.open(o.gif, o.width, o.height, o.fps, error)) return fail(error);
  std::vector<int> sheetFrames;
  // Picks evenly spaced frames that include the first and last. With 60 frames the 12 cells are 0,
  // 5, 10, 16, 21, 26, 32, 37, 42, 48, 53, 59, always distinct and in ascending order.
  const int cells = std::min(o.frames, kSheetCells);
  for (int c = 0; c < cells; ++c)
    sheetFrames.push_back(cells == 1 ? 0 : int(int64_t(c) * (o.frames - 1) / (cells - 1)));
  std::vector<Picture> sheetPictures;

  Progress progress(o.quiet, o.frames);
  for (int f = 0; f < o.frames; ++f) {
    // Each frame's time is computed from its index, so rounding never builds up: at 30 fps frame 1
    // is 33333333 ns and frame 30 is exactly 1e9.
    previewclock::set(std::llround(double(f) * 1e9 / o.fps));
    // Frame 0 reuses the input set before warm-up. A still picture or the test pattern is never
    // set again.
    if (f > 0 && !inputFiles.empty()) {
      if (!inputFor(f, input)) return fail(error);
      host.setInput(input);
    }
    if (!host.renderFrame(frame, error)) return fail("frame " + std::to_string(f) + ": " + error);
    if (!o.framesDir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%04d.png", f);
      const std::string path = (fs::path(o.framesDir) / name).string();
      // Only the PNG frames keep transparency, in straight alpha. GIF, thumbnail and sheet
      // pictures are flattened over black.
      if (!writePng(path, straightAlpha(frame))) return fail("cannot write '" + path + "'");
    }
    if (!o.gif.empty() && !gif.add(overBlack(frame), error)) return fail(error);
    if (f == 0 && !o.thumbnail.empty() && !writeThumbnail(o.thumbnail, overBlack(frame)))
      return fail("cannot write '" + o.thumbnail + "'");
    // Frames are visited in order and sheetFrames holds no duplicates, so sheetPictures[i] is
    // always frame sheetFrames[i], which the captions rely on.
    if (std::find(sheetFrames.begin(), sheetFrames.end(), f) != sheetFrames.end())
      sheetPictures.push_back(overBlack(frame));
    progress.step(f + 1);
  }
  // Read before closing the GIF and drawing the sheet, so the reported rate covers rendering and
  // per-frame writing only.
  const double seconds = progress.elapsed();
  if (!gif.close(error)) return fail(error);

  if (!o.sheet.empty()) {
    std::vector<std::string> title = {
        std::string(host.info().PluginName, strnlen(host.info().PluginName, 16)) + "  " +
        std::to_string(o.width) + "x" + std::to_string(o.height) + ", " + formatNumber(o.fps) +
        " fps, " + std::to_string(o.frames) + " frames"};
    if (summary.empty()) title.push_back("all parameters at their defaults");
    for (const auto& line : summary) title.push_back(line);
    std::vector<SheetCell> cellList;
    for (size_t i = 0; i < sheetPictures.size(); ++i) {
      char caption[32];
      // A cell's caption is its frame's time: frame 59 at 30 fps reads "1.97 s".
      std::snprintf(caption, sizeof caption, "%.2f s", double(sheetFrames[i]) / o.fps);
      cellList.push_back({&sheetPictures[i], caption});
    }
    if (!writePng(o.sheet, contactSheet(title, cellList, kSheetColumns, 320)))
      return fail("cannot write '" + o.sheet + "'");
  }

  // GL state faults are listed after the instance is released. They make the exit status 1 even
  // though every output was written.
  host.deinstantiate();
  for (const auto& fault : host.stateFaults())
    std::fprintf(stderr, "%s: the plug-in left GL state behind after %s\n", kName, fault.c_str());
  // A warning only: recording went on, but the held clock may not have reached the plug-in.
  if (previewclock::heldReadings() == 0)
    std::fprintf(stderr, "%s: the plug-in never read the clock\n", kName);
  std::printf("rendered %d frames of %dx%d in %.2f s (%.1f frames per second)\n", o.frames,
              o.width, o.height, seconds, o.frames / std::max(seconds, 1e-6));
  if (!o.framesDir.empty()) std::printf("frames: %s\n", o.framesDir.c_str());
  if (!o.gif.empty()) std::printf("gif: %s\n", o.gif.c_str());
  if (!o.sheet.empty()) std::printf("sheet: %s\n", o.sheet.c_str());
  if (!o.thumbnail.empty()) std::printf("thumbnail: %s\n", o.thumbnail.c_str());
  return host.stateFaults().empty() ? 0 : 1;
}

}  // namespace

// --help or -h anywhere on the command line prints the usage and exits 0 before any parsing, even
// where it would be an option's value. Parse errors exit 2, and run returns 0 or 1.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
#ifdef KES_PREVIEW_PLUGIN
      const std::string plugin = std::string(" (default ") + KES_PREVIEW_PLUGIN + ")";
#else
      const std::string plugin;
#endif
      std::printf(kUsage, plugin.c_str());
      return 0;
    }
  Options options;
  const std::string problem = parseOptions(argc, argv, options);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", kName, problem.c_str());
    return 2;
  }
  return run(options);
}
