// wordloop-preview end to end, as a user runs it: the plug-in's clock moves by exactly
// one frame step per frame, the same command writes the same bytes, background work
// is waited for before recording, and every bad option ends with a clear message.
#include <fcntl.h>
#include <gif_lib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/slices/slice_xml.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

// Declared here so posix_spawn hands the tool the same environment the test process runs with.
extern char** environ;

namespace {

using kes::test::TempDir;
using kes::tools::Picture;

// Result of one tool run: status stays -1 when the process could not be spawned, otherwise it is
// the exit code, and out and err hold everything the tool wrote to stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads the whole file as raw bytes; the result is compared byte for byte in
// SameCommandWritesSameBytes and searched for messages.
std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the preview tool with the given arguments and waits for it to finish. Stdout and stderr go
// to files in a temporary folder rather than pipes, so a chatty tool cannot block on a full pipe;
// the files are read back only after the child has exited.
Outcome preview(const std::vector<std::string>& args) {
  TempDir logs;
  std::vector<std::string> all = {KES_PREVIEW_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn needs non-const char pointers; they point into `all`, which lives until the
  // function returns, and the list ends with the null pointer argv requires.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child opens these files as descriptors 1 and 2 before the tool starts, truncating any
  // earlier content.
  posix_spawn_file_actions_addopen(&files, 1, logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, logs.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Outcome run;
  pid_t pid = 0;
  // argv[0] is a full executable path, so plain posix_spawn is used with no PATH search.
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A run killed by a signal reports 128 plus the signal number, as shells do; for example,
    // SIGSEGV (11) gives 139, which never matches the 0, 1 or 2 the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  run.out = slurp(logs.file("out"));
  run.err = slurp(logs.file("err"));
  return run;
}

// Zero-padded to four digits, for example 7 gives frame-0007.png; the tests expect the tool's
// --frames-dir output to use this naming.
std::string frameName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.png", n);
  return name;
}

// A failed read is a non-fatal failure reported with the reader's message, and the empty Picture
// is still returned, so later width checks fail instead of crashing.
Picture readFrame(const TempDir& dir, const std::string& sub, int n) {
  Picture picture;
  std::string error;
  EXPECT_TRUE(kes::tools::readPng(dir.file(sub + "/" + frameName(n)), picture, error)) << error;
  return picture;
}

// rgba is row-major with four bytes per pixel. For an 8-pixel-wide frame, (3, 2) starts at byte
// (2*8+3)*4 = 76. size_t arithmetic keeps large frames from overflowing int.
const uint8_t* pixel(const Picture& p, int x, int y) {
  return &p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
}

TEST(Preview, PluginClockMovesOneFrameStepPerFrame) {
  TempDir dir;
  const Outcome run = preview({"--plugin", KES_CLOCK_PROBE, "--size", "8x4", "--fps", "20",
                           "--frames", "4", "--settle", "0.3", "--set", "Delay=150",
                           "--frames-dir", dir.file("f"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int n = 0; n < 4; ++n) {
    const Picture frame = readFrame(dir, "f", n);
    ASSERT_EQ(frame.width, 8);
    // The first frame counts 1/60 s; the held warm-up adds nothing; then 50 ms a frame.
    const long ms = std::lround((1.0 / 60.0 + n * 0.05) * 1000.0);
    const uint8_t* px = pixel(frame, 3, 2);
    // The probe writes its clock in milliseconds as a 16-bit value: red is the low byte and green
    // the high byte.
    EXPECT_EQ(px[0] + 256 * px[1], ms) << "frame " << n;
    // Blue reaching 255 marks that the probe's delayed work (Delay=150 ms) has finished.
    EXPECT_EQ(px[2], 255) << "frame " << n << " recorded before the background work ended";
  }
}

// Background work far slower than the quiet time (a loaded machine): recording still
// waits for the frame that shows it, because the plug-in says when it is there.
TEST(Preview, RecordingWaitsForThePluginsWorkHoweverLong) {
  // No --fps is given, so only the default frame rate applies. Delay=1500 is thirty times the 0.05
  // s settle time, so only the plug-in's own signal can make the tool wait long enough.
  TempDir dir;
  const Outcome run = preview({"--plugin", KES_CLOCK_PROBE, "--size", "8x4", "--frames", "2",
                               "--settle", "0.05", "--set", "Delay=1500", "--frames-dir",
                               dir.file("f"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int n = 0; n < 2; ++n)
    EXPECT_EQ(pixel(readFrame(dir, "f", n), 3, 2)[2], 255)
        << "frame " << n << " recorded before the background work ended";
}

// The same arguments are run twice into a/ and b/. All six PNGs are concatenated per run, so any
// difference in any frame fails the comparison.
TEST(Preview, SameCommandWritesSameBytes) {
  TempDir dir;
  std::vector<std::string> gifs, frames;
  for (const char* name : {"a", "b"}) {
    const Outcome run = preview({"--plugin", KES_CLOCK_PROBE, "--size", "16x8", "--fps", "30",
                             "--frames", "6", "--settle", "0.1", "--frames-dir",
                             dir.file(name), "--gif", dir.file(std::string(name) + ".gif"),
                             "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    gifs.push_back(slurp(dir.file(std::string(name) + ".gif")));
    std::string all;
    for (int n = 0; n < 6; ++n) all += slurp(dir.file(std::string(name) + "/" + frameName(n)));
    frames.push_back(all);
  }
  // Without this, two runs that both wrote nothing would compare equal.
  EXPECT_FALSE(frames[0].empty());
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(gifs[0], gifs[1]);
}

TEST(Preview, GifAndSheetHoldTheFrames) {
  TempDir dir;
  const Outcome run = preview({"--plugin", KES_PROBE_PLUGIN, "--size", "40x20", "--fps", "30",
                           "--frames", "7", "--settle", "0.05", "--set", "Background=Black",
                           "--gif", dir.file("p.gif"), "--sheet", dir.file("s.png"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(dir.file("p.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, 40);
  EXPECT_EQ(gif->SHeight, 20);
  ASSERT_EQ(gif->ImageCount, 7);
  int centiseconds = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock control{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    centiseconds += control.DelayTime;
  }
  // Seven frames at 30 fps last 233.3 ms, or 23.3 cs. The per-frame delays must add up to the
  // whole-centisecond total 23, not 7 × 3 = 21.
  EXPECT_EQ(centiseconds, 23);  // 7 frames at 30 fps, whole centiseconds that add up
  // The probe tints the lower-left quarter over black: the GIF keeps that colour.
  const SavedImage& first = gif->SavedImages[0];
  // A frame's local colour map takes precedence; otherwise the GIF's global map applies.
  const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
  // In a 40x20 image, row 19 is the bottom row, so index 19*40 = 760 is the bottom-left pixel.
  const GifColorType corner = map->Colors[first.RasterBits[size_t(19) * 40 + 0]];
  const GifColorType top = map->Colors[first.RasterBits[0]];
  EXPECT_NEAR(corner.Red, 128, 8);  // tint (1, 0.5, 0.25) at the default mix of 0.5
  EXPECT_NEAR(corner.Green, 64, 8);
  EXPECT_LT(top.Red + top.Green + top.Blue, 10);
  DGifCloseFile(gif, &error);

  Picture sheet;
  std::string readError;
  ASSERT_TRUE(kes::tools::readPng(dir.file("s.png"), sheet, readError)) << readError;
  // A sheet wider than four frames shows that the frames are laid out side by side.
  EXPECT_GT(sheet.width, 4 * 40);
  // The run summary is checked on stdout.
  EXPECT_NE(run.out.find("rendered 7 frames"), std::string::npos) << run.out;
}

TEST(Preview, EffectInputFromAFolderOfFrames) {
  TempDir dir;
  // Builds a 6x4 opaque picture of one colour (24 pixels).
  const auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    Picture p;
    p.width = 6;
    p.height = 4;
    for (int i = 0; i < 24; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
    return p;
  };
  std::filesystem::create_directories(dir.file("in"));
  ASSERT_TRUE(kes::tools::writePng(dir.file("in/1.png"), solid(255, 0, 0)));
  ASSERT_TRUE(kes::tools::writePng(dir.file("in/2.png"), solid(0, 0, 255)));
  const Outcome run = preview({"--plugin", KES_PROBE_PLUGIN, "--size", "6x4", "--frames", "3",
                           "--settle", "0.05", "--set", "Mix=0", "--input-dir", dir.file("in"),
                           "--frames-dir", dir.file("f"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Two input pictures feed three frames, so the third frame wraps back to the first: red, blue,
  // red. Mix=0 makes the output equal the input, so only the red and blue channels are checked.
  const uint8_t expected[3][3] = {{255, 0, 0}, {0, 0, 255}, {255, 0, 0}};
  for (int n = 0; n < 3; ++n) {
    const Picture frame = readFrame(dir, "f", n);
    const uint8_t* px = pixel(frame, 4, 1);
    EXPECT_EQ(px[0], expected[n][0]) << "frame " << n;
    EXPECT_EQ(px[2], expected[n][2]) << "frame " << n;
  }
}

// Fixtures are read from the source tree, not the build directory.
std::string fixture(const std::string& name) {
  return std::string(KES_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name;
}

// Builds a live file holding only a presetFile attribute and no slices; the preset name is
// inserted without escaping.
std::string pointerTo(const std::string& preset) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ScreenSetup name=\"ScreenSetup\" presetFile=\"" + preset +
         "\">\n\t<versionInfo name=\"Resolume Arena\"/>\n</ScreenSetup>\n";
}

// Each case spawns the tool once. The expected message only has to appear somewhere in stderr. In
// this table, status 2 goes with malformed or missing options and status 1 with options whose
// content fails.
TEST(Preview, BadOptionsEndWithAClearMessage) {
  TempDir dir;
  // Text in a file with a library name, so the file is readable but cannot load as a plug-in.
  std::ofstream(dir.file("not-a-library.so")) << "text";
  std::ofstream(dir.file("empty.xml")) << kes::test::file("");
  // A preset name with a relative path outside the live file's folder.
  std::ofstream(dir.file("far.xml")) << pointerTo("../elsewhere");
  const std::string probe = KES_PROBE_PLUGIN;
  const std::string out = dir.file("x.gif");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--plugin", dir.file("missing.so"), "--gif", out}, 1, "cannot read plug-in library"},
      {{"--plugin", dir.file("not-a-library.so"), "--gif", out}, 1, "cannot load plug-in"},
      {{"--plugin", probe, "--gif", out, "--set", "Colour=1"}, 1,
       "no parameter \"Colour\"; the plug-in has \"Background\", \"Mix\", \"Count\""},
      {{"--plugin", probe, "--gif", out, "--set", "Background=Purple"}, 1,
       "\"Background\" has no option 'Purple'; options: \"Video\", \"Transparent\", \"Black\""},
      {{"--plugin", probe, "--gif", out, "--set", "Background=3"}, 1, "has no option '3'"},
      {{"--plugin", probe, "--gif", out, "--set", "Mix=1.5"}, 1, "\"Mix\" = 1.5 is outside 0 … 1"},
      {{"--plugin", probe, "--gif", out, "--set", "Mix=half"}, 1, "\"Mix\" takes a number"},
      {{"--plugin", probe, "--gif", out, "--set", "Count=2.5"}, 1, "takes a whole number"},
      {{"--plugin", probe, "--gif", out, "--set", "Invert=maybe"}, 1, "is a switch"},
      {{"--plugin", probe, "--gif", out, "--set", "Picture=" + dir.file("none.png")}, 1,
       "cannot read file"},
      {{"--plugin", probe, "--gif", out, "--input", dir.file("none.png")}, 1,
       "cannot read picture"},
      {{"--plugin", probe, "--gif", out, "--input-dir", dir.path()}, 1, "no pictures in folder"},
      {{"--plugin", probe, "--gif", out, "--slices", dir.file("none.xml")}, 1,
       "cannot read slice file"},
      // A live file that only names a preset draws nothing of it without that preset.
      {{"--plugin", probe, "--gif", out, "--slices", fixture("real-8.xml")}, 1,
       "only names the preset \"Wearables Jayefur\", and no Wearables Jayefur.xml is beside it"},
      {{"--plugin", probe, "--gif", out, "--slices", fixture("real-3.xml"), "--slices-preset",
        fixture("real-8.xml")}, 1, "real-8.xml' has no enabled slice"},
      {{"--plugin", probe, "--gif", out, "--slices", fixture("real-1.xml"), "--slices-preset",
        fixture("real-1.xml")}, 1, "has slices of its own"},
      {{"--plugin", probe, "--gif", out, "--slices", dir.file("empty.xml")}, 1,
       "has no enabled slice and names no preset"},
      {{"--plugin", probe, "--gif", out, "--slices", dir.file("far.xml")}, 1,
       "names the preset \"../elsewhere\", which the plug-in would not look for"},
      {{"--plugin", probe, "--gif", out, "--slices-preset", fixture("real-1.xml")}, 2,
       "--slices-preset needs the --slices file"},
      {{"--plugin", probe, "--gif", dir.file("no/such/folder/x.gif")}, 1, "cannot write"},
      {{"--plugin", probe}, 2, "nothing to write"},
      {{"--plugin", probe, "--thumbnail", dir.file("no/such/folder/t.inc")}, 1, "cannot write"},
      {{"--plugin", probe, "--gif", out, "--size", "0x10"}, 2, "--size takes WxH"},
      {{"--plugin", probe, "--gif", out, "--frames", "1.5"}, 2, "--frames takes a whole number"},
      {{"--plugin", probe, "--gif", out, "--set", "=1"}, 2, "--set takes LABEL=VALUE"},
      {{"--plugin", probe, "--gif", out, "--fps"}, 2, "needs a value"},
      {{"--plugin", probe, "--gif", out, "--loud", "1"}, 2, "unknown option '--loud'"},
  };
  // The joined arguments are printed with each failure, so a failing case shows its command line.
  for (const auto& c : cases) {
    const Outcome run = preview(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << line << "\n" << run.err;
  }
}

#ifdef KES_WORDLOOP_SOURCE
// The live file of newer hosts only names a preset: the preview installs that preset
// where the plug-in looks for it, found beside the file or given with --slices-preset,
// and draws exactly what the preset given directly draws: the slice, not the output.
TEST(Preview, LiveFileNamingAPresetDrawsThePresetsSlices) {
  TempDir dir;
  // beside/ holds the preset next to the live file; alone/ holds only the live file, so that case
  // must use --slices-preset.
  std::filesystem::create_directories(dir.file("beside"));
  std::filesystem::create_directories(dir.file("alone"));
  // One slice: the left half of the composition.
  const std::string half = kes::test::file(kes::test::screen("S", kes::test::slice("Left", kes::test::rect(0, 0, 960, 1080))));
  std::ofstream(dir.file("Left Half.xml")) << half;
  std::ofstream(dir.file("beside/Left Half.xml")) << half;
  std::ofstream(dir.file("beside/AdvancedOutput.xml")) << pointerTo("Left Half");
  std::ofstream(dir.file("alone/AdvancedOutput.xml")) << pointerTo("Left Half");

  // Renders one 64x36 frame of the source, with each slice drawn and the text MMMM, plus the given
  // slice options. It returns frame 0 from the named folder.
  const auto render = [&](const std::string& name, std::vector<std::string> slices) {
    std::vector<std::string> args = {"--plugin", KES_WORDLOOP_SOURCE, "--size", "64x36", "--frames", "1",
                                     "--settle", "0.2", "--set", "Area=Each Slice", "--set", "Scale=0.6",
                                     "--set", "Text=MMMM", "--frames-dir", dir.file(name), "--quiet"};
    args.insert(args.end(), slices.begin(), slices.end());
    const Outcome run = preview(args);
    EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
    return readFrame(dir, name, 0);
  };
  const Picture direct = render("direct", {"--slices", dir.file("Left Half.xml")});
  // With no slice file, the full output is rendered and used as the contrast case.
  const Picture full = render("full", {});
  const Picture beside = render("beside", {"--slices", dir.file("beside/AdvancedOutput.xml")});
  const Picture given = render("given", {"--slices", dir.file("alone/AdvancedOutput.xml"), "--slices-preset",
                                         dir.file("Left Half.xml")});
  ASSERT_EQ(direct.width, 64);
  int inkLeft = 0, inkRight = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) (x < 32 ? inkLeft : inkRight) += pixel(direct, x, y)[3] > 0;
  EXPECT_GT(inkLeft, 0);
  EXPECT_EQ(inkRight, 0);
  // The slice render must differ from the full render; otherwise the equality checks below would
  // pass even if the preset were ignored.
  EXPECT_TRUE(direct.rgba != full.rgba) << "the slice drew the same as the full output";
  // A preset found beside the live file must reproduce the direct render exactly.
  EXPECT_TRUE(beside.rgba == direct.rgba) << "preset beside the live file: not the preset's slices";
  EXPECT_TRUE(given.rgba == direct.rgba) << "preset given with --slices-preset: not the preset's slices";
}
#endif

}  // namespace
