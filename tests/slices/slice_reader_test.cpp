/*
 * Tests readSliceSet on XML built with the test helpers and on fixture files. The tests check
 * which slices a file yields and in what order, along with their numbers, corners, outlines and
 * bounds. They also cover the composition size and its fallbacks, duplicate removal, size and
 * count limits, search depths, the content hash and the preset pointer. Most tests fill a fresh
 * SliceSet; where one set is reused, the later read replaces what the earlier read stored. The
 * last tests cover the path helpers sliceSetName, isLiveSlicePath and livePresetPath.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/platform.h"
#include "slices/slice_set.h"
#include "tests/slices/slice_xml.h"

namespace kes {
namespace {

using test::Pts;
using test::rect;

// Slice names in the set's order, so one comparison checks both which slices were kept and in what
// order.
std::vector<std::string> names(const SliceSet& set) {
  std::vector<std::string> out;
  for (const Slice& s : set.slices) out.push_back(s.name);
  return out;
}

// Screen names in the same order as names(), so the two vectors line up slice by slice.
std::vector<std::string> screens(const SliceSet& set) {
  std::vector<std::string> out;
  for (const Slice& s : set.slices) out.push_back(s.screenName);
  return out;
}

// Reads the XML into a throwaway set and returns its content hash; the return value of
// readSliceSet is not checked here.
uint64_t hashOf(const std::string& xml) {
  SliceSet set;
  readSliceSet(xml, set);
  return set.contentHash.load();
}

// The slice built with false and the Mask layer are both skipped, leaving Left and Tri, numbered 1
// and 2 in reading order.
TEST(SliceReader, ReadsEnabledSlicesWithShapes) {
  SliceSet set;
  ASSERT_TRUE(readSliceSet(
      test::file(test::screen("Front", test::slice("Left", rect(0, 0, 960, 1080)) +
                                           test::slice("Off", rect(5, 5, 50, 50), false) +
                                           "<Mask>" + test::common("M", true) + "<InputRect>" +
                                           test::points(rect(1, 1, 9, 9)) + "</InputRect></Mask>" +
                                           test::polygon("Tri", rect(100, 100, 300, 200),
                                                         {{100, 200}, {200, 100}, {300, 200}}))),
      set));
  EXPECT_EQ(set.compositionWidth, 1920);
  EXPECT_EQ(set.compositionHeight, 1080);
  ASSERT_EQ(names(set), (std::vector<std::string>{"Left", "Tri"}));
  EXPECT_EQ(screens(set), (std::vector<std::string>{"Front", "Front"}));

  // Corners run top-left, top-right, bottom-right, bottom-left: rect(0, 0, 960, 1080) puts x 960
  // in corner 1 and y 1080 in corner 3, and a plain slice's outline is those four corners.
  const Slice& left = set.slices[0];
  EXPECT_FALSE(left.isPolygon);
  EXPECT_EQ(left.number, 1);
  EXPECT_EQ(left.corners[1].x, 960);
  EXPECT_EQ(left.corners[3].y, 1080);
  EXPECT_EQ(left.outline.size(), 4u);
  EXPECT_EQ(left.boundsMax.x, 960);

  // For a polygon, the outline is the three-point contour, while the corners are taken from the
  // InputRect.
  const Slice& tri = set.slices[1];
  EXPECT_TRUE(tri.isPolygon);
  EXPECT_EQ(tri.number, 2);
  EXPECT_EQ(tri.outline.size(), 3u);
  EXPECT_EQ(tri.corners[0].x, 100);  // from the input rectangle
  EXPECT_EQ(tri.boundsMin.x, 100);
  EXPECT_EQ(tri.boundsMin.y, 100);
  EXPECT_EQ(tri.boundsMax.x, 300);
}

// The screen built with false is disabled, so its slice B is left out while screen One's slice A
// stays.
TEST(SliceReader, DisabledScreenGivesNothing) {
  SliceSet set;
  ASSERT_TRUE(readSliceSet(test::file(test::screen("One", test::slice("A", rect(0, 0, 10, 10))) +
                                      test::screen("Two", test::slice("B", rect(20, 0, 30, 10)), false)),
                           set));
  EXPECT_EQ(names(set), (std::vector<std::string>{"A"}));
}

// Without a name from test::screen, the Screen element's name attribute is used; a Screen with
// neither still yields its slice, with an empty screen name.
TEST(SliceReader, ScreenNameFallsBackToItsAttribute) {
  SliceSet set;
  const std::string layers = "<layers>" + test::slice("A", rect(0, 0, 10, 10)) + "</layers>";
  ASSERT_TRUE(readSliceSet(test::file("<Screen name=\"Attr\">" + layers + "</Screen><Screen>" +
                                      "<layers>" + test::slice("B", rect(20, 0, 30, 10)) + "</layers></Screen>"),
                           set));
  EXPECT_EQ(screens(set), (std::vector<std::string>{"Attr", ""}));
}

// An InputRect of three points is no rectangle, so the plain slice is dropped, while the polygon
// takes its contour's bounding box as corners.
TEST(SliceReader, ThreeCornerRectangle) {
  const Pts three = {{0, 0}, {100, 0}, {100, 50}};
  SliceSet set;
  ASSERT_TRUE(readSliceSet(
      test::file(test::screen("S", test::slice("Plain", three) +
                                       test::polygon("Poly", three, {{10, 20}, {60, 5}, {40, 45}}))),
      set));
  // A plain slice needs its rectangle; a polygon falls back to its contour's box.
  ASSERT_EQ(names(set), (std::vector<std::string>{"Poly"}));
  // The box of (10,20), (60,5) and (40,45) runs x 10..60 and y 5..45, so c[0] is (10,5), c[1].x is
  // 60, c[2].y is 45 and c[3].x is 10.
  const auto& c = set.slices[0].corners;
  EXPECT_EQ(c[0].x, 10);
  EXPECT_EQ(c[0].y, 5);
  EXPECT_EQ(c[1].x, 60);
  EXPECT_EQ(c[2].y, 45);
  EXPECT_EQ(c[3].x, 10);
  EXPECT_EQ(set.slices[0].outline.size(), 3u);
}

// A last contour point that repeats the first, exactly or within a tiny distance, is dropped, and
// a second repeat is dropped too. An offset of 1e-7 counts as the same point, but 1e-3 is kept as
// a fifth point. In the last case the closing point stays, because dropping it would leave only
// two points.
TEST(SliceReader, RepeatedClosingPointIsDropped) {
  struct Case {
    Pts contour;
    size_t outlinePoints;
  };
  const Case cases[] = {
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 4},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {0, 0}}, 4},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1e-7}}, 4},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1e-3}}, 5},
      {{{0, 0}, {10, 0}, {5, 10}, {0, 0}}, 3},
      {{{0, 0}, {10, 10}, {0, 0}}, 3},  // never below three points
  };
  for (const Case& c : cases) {
    SliceSet set;
    // Every case uses the same 10x10 input rectangle, so only the contour changes.
    ASSERT_TRUE(readSliceSet(test::file(test::screen("S", test::polygon("P", rect(0, 0, 10, 10), c.contour))), set));
    ASSERT_EQ(set.slices.size(), 1u);
    EXPECT_EQ(set.slices[0].outline.size(), c.outlinePoints) << c.contour.size();
  }
}

TEST(SliceReader, DuplicatesAreSnappedToHalfPixels) {
  struct Case {
    double secondX;
    size_t slices;
  };
  const Case cases[] = {{10.1, 1}, {10.2, 1}, {10.24, 1}, {10.3, 2}, {10.6, 2}};
  for (const Case& c : cases) {
    SliceSet set;
    // The same shape in a second screen is still a duplicate.
    ASSERT_TRUE(readSliceSet(test::file(test::screen("A", test::slice("First", rect(10.1, 0, 100, 50))) +
                                        test::screen("B", test::slice("Second", rect(c.secondX, 0, 100, 50)))),
                             set));
    EXPECT_EQ(set.slices.size(), c.slices) << c.secondX;
    // In every case slice 0 comes from screen A, so a duplicate never displaces an earlier slice.
    EXPECT_EQ(set.slices[0].name, "First");
  }
  // Exact halves of a half pixel go away from zero: 10.25 snaps to 10.5, -10.25 to
  // -10.5. The right edge stays at 100, so only the left edges decide.
  struct Halves {
    double firstX, secondX;
    size_t slices;
  };
  // Near zero the rule holds as well: 0.25 matches 0.5 but not 0.0, and -0.25 matches -0.5 but not
  // 0.0, so a tie never rounds toward zero.
  const Halves halves[] = {
      {10.25, 10.5, 1},  {10.25, 10.0, 2},  {-10.25, -10.5, 1}, {-10.25, -10.0, 2},
      {0.25, 0.5, 1},    {0.25, 0.0, 2},    {-0.25, -0.5, 1},   {-0.25, 0.0, 2},
  };
  for (const Halves& h : halves) {
    SliceSet set;
    ASSERT_TRUE(readSliceSet(
        test::file(test::screen("A", test::slice("First", rect(h.firstX, 0, 100, 50))) +
                   test::screen("B", test::slice("Second", rect(h.secondX, 0, 100, 50)))),
        set));
    EXPECT_EQ(set.slices.size(), h.slices) << h.firstX << " and " << h.secondX;
  }
}

// A slice narrower or shorter than half a pixel is dropped: 0.4 wide or 0.4 high goes, while
// exactly 0.5 by 0.5 is kept.
TEST(SliceReader, SlicesBelowHalfAPixelAreSkipped) {
  struct Case {
    Pts r;
    bool kept;
  };
  const Case cases[] = {
      {rect(0, 0, 0.4, 100), false},
      {rect(0, 0, 100, 0.4), false},
      {rect(0, 0, 0.5, 0.5), true},
  };
  for (const Case& c : cases) {
    SliceSet set;
    ASSERT_TRUE(readSliceSet(test::file(test::screen("S", test::slice("A", c.r))), set));
    EXPECT_EQ(set.slices.size(), c.kept ? 1u : 0u);
  }
}

// Of the seven v elements only the last four remain: (abc,0) reads as (0,0), then (150,0),
// (150,80) and (0,80). So corner 0 has x 0, corner 1 has x 150 and corner 2 has y 80.
TEST(SliceReader, UnusablePointsAreDropped) {
  SliceSet set;
  // A "v" without y is skipped, an infinity or NaN is dropped, a word reads as 0, and
  // exponent notation is a number like any other.
  const std::string layer =
      "<Slice>" + test::common("A", true) +
      "<InputRect><v x=\"1\"/><v x=\"5\" y=\"1e999\"/><v x=\"nan\" y=\"1\"/><v x=\"abc\" y=\"0\"/>"
      "<v x=\"1.5e2\" y=\"0\"/><v x=\"150\" y=\"8e1\"/><v x=\"0\" y=\"80\"/></InputRect></Slice>";
  ASSERT_TRUE(readSliceSet(test::file(test::screen("S", layer)), set));
  ASSERT_EQ(set.slices.size(), 1u);
  EXPECT_EQ(set.slices[0].corners[0].x, 0);
  EXPECT_EQ(set.slices[0].corners[1].x, 150);
  EXPECT_EQ(set.slices[0].corners[2].y, 80);
}

// With no InputRect, the corners come from the contour's box, x 0..40 and y 0..30, so corner 2
// (bottom-right) is (40,30).
TEST(SliceReader, ContourWithoutPointsElement) {
  SliceSet set;
  const std::string layer = "<Polygon>" + test::common("P", true) + "<InputContour>" +
                            test::points({{0, 0}, {40, 0}, {20, 30}}) + "</InputContour></Polygon>";
  ASSERT_TRUE(readSliceSet(test::file(test::screen("S", layer)), set));
  ASSERT_EQ(set.slices.size(), 1u);
  EXPECT_EQ(set.slices[0].outline.size(), 3u);
  EXPECT_EQ(set.slices[0].corners[2].x, 40);
  EXPECT_EQ(set.slices[0].corners[2].y, 30);
}

// The composition element is used when its width and height are both finite and above zero.
// Otherwise the size falls back to the slices' right and bottom extent, 1280x720 here. If there
// are no slices, or their extent is not above zero, it falls back to 1920x1080.
TEST(SliceReader, CompositionSize) {
  struct Case {
    const char* label;
    std::string xml;
    double w, h;
  };
  // One slice reaching to (1280,720), the size every fallback-from-slices case expects.
  const std::string one = test::screen("S", test::slice("A", rect(100, 20, 1280, 720)));
  const Case cases[] = {
      {"given", test::file(one, test::composition(800, 600)), 800, 600},
      {"missing, from the slices", test::file(one, ""), 1280, 720},
      {"missing, no slices", test::file("", ""), 1920, 1080},
      {"zero width", test::file(one, test::composition(0, 600)), 1280, 720},
      {"no height", test::file(one, "<CurrentCompositionTextureSize width=\"800\"/>"), 1280, 720},
      {"not a number", test::file(one, "<CurrentCompositionTextureSize width=\"wide\" height=\"600\"/>"), 1280, 720},
      {"infinite", test::file(one, "<CurrentCompositionTextureSize width=\"1e999\" height=\"600\"/>"), 1280, 720},
      {"slices left of zero", test::file(test::screen("S", test::slice("A", rect(-50, -50, -10, -10))), ""), 1920, 1080},
  };
  for (const Case& c : cases) {
    SliceSet set;
    ASSERT_TRUE(readSliceSet(c.xml, set)) << c.label;
    EXPECT_EQ(set.compositionWidth, c.w) << c.label;
    EXPECT_EQ(set.compositionHeight, c.h) << c.label;
  }
}

// Wraps `inner` in `levels` elements.
std::string nested(int levels, const std::string& inner) {
  std::string out = inner;
  // Each level adds a distinct tag, n0 innermost, so opening and closing tags pair up.
  for (int i = 0; i < levels; ++i) out = "<n" + std::to_string(i) + ">" + out + "</n" + std::to_string(i) + ">";
  return out;
}

TEST(SliceReader, SearchDepths) {
  const std::string screen = test::screen("S", test::slice("A", rect(0, 0, 640, 360)));
  SliceSet set;
  // Screen 13 levels below the root, composition size 9 levels.
  ASSERT_TRUE(readSliceSet(nested(11, "<screens>" + screen + "</screens>") + nested(8, test::composition(800, 600)), set));
  EXPECT_EQ(set.slices.size(), 1u);
  EXPECT_EQ(set.compositionWidth, 800);

  // One level deeper for each (screen 14 levels down, size 10) is past the search. No slices are
  // found, and the width falls back to 1920 as with no slices at all.
  ASSERT_TRUE(readSliceSet(nested(12, "<screens>" + screen + "</screens>") + nested(9, test::composition(800, 600)), set));
  EXPECT_EQ(set.slices.size(), 0u);
  EXPECT_EQ(set.compositionWidth, 1920);

  // A Screen inside a Screen is not a screen of its own.
  ASSERT_TRUE(readSliceSet("<Screen><layers>" + test::slice("A", rect(0, 0, 10, 10)) + "</layers>" + screen +
                               "</Screen>",
                           set));
  // The one A is the outer Screen's own 10x10 slice from its layers; the nested Screen's 640x360
  // slice is not read.
  EXPECT_EQ(names(set), (std::vector<std::string>{"A"}));
}

TEST(SliceReader, BrokenXmlGivesNoSlices) {
  SliceSet set;
  const std::string good = test::file(test::screen("S", test::slice("A", rect(0, 0, 10, 10))));
  ASSERT_TRUE(readSliceSet(good, set));
  ASSERT_EQ(set.slices.size(), 1u);
  // Truncated XML makes the read return false and empties the slices left by the earlier good read
  // into the same set.
  EXPECT_FALSE(readSliceSet(good + "<Slice name=\"cut", set));
  EXPECT_TRUE(set.slices.empty());
}

TEST(SliceReader, SliceCapStopsTheScreen) {
  std::string many, few;
  // Each slice gets its own one-pixel column, so none is a duplicate of another and all pass the
  // half-pixel size check.
  for (int i = 0; i < 4100; ++i) many += test::slice("s", rect(i, 0, i + 1, 1));
  for (int i = 0; i < 3; ++i) few += test::slice("t", rect(i, 10, i + 1, 11));
  SliceSet set;
  ASSERT_TRUE(readSliceSet(test::file(test::screen("Big", many) + test::screen("Small", few)), set));
  // The screen stops once the set is past the cap; the next screen is still read.
  ASSERT_EQ(set.slices.size(), kMaxSlices + 2);
  // Big adds slices until the set holds kMaxSlices+1, then stops. Small adds one slice, which
  // leaves the set still past the cap, so its other two are not read. Index kMaxSlices is
  // therefore Big's last slice, and numbers keep counting across screens.
  EXPECT_EQ(set.slices[kMaxSlices].screenName, "Big");
  EXPECT_EQ(set.slices.back().screenName, "Small");
  EXPECT_EQ(set.slices.back().number, static_cast<int32_t>(kMaxSlices + 2));
}

TEST(SliceReader, ContentHash) {
  // Builds one screen holding the chosen layer plus a fixed Other slice, so each variant below
  // changes exactly one input.
  const auto make = [](const std::string& screenName, const std::string& sliceName, const std::string& layerTag,
                       const Pts& inputRect) {
    const std::string layer = "<" + layerTag + ">" + test::common(sliceName, true) + "<InputRect>" +
                              test::points(inputRect) + "</InputRect></" + layerTag + ">";
    return test::file(test::screen(screenName, layer + test::slice("Other", rect(0, 0, 10, 10))));
  };
  const std::string base = make("Screen 1", "Left", "Slice", rect(20, 0, 60, 40));
  EXPECT_EQ(hashOf(base), hashOf(base));
  EXPECT_NE(hashOf(base), hashOf(make("Screen 1", "Right", "Slice", rect(20, 0, 60, 40))));
  EXPECT_NE(hashOf(base), hashOf(make("Screen 1", "Left", "Slice", rect(20, 0, 61, 40))));
  // What a selection reads must count too: the screen's name, the kind of layer,
  // and the corners when a polygon's outline stays the same.
  EXPECT_NE(hashOf(base), hashOf(make("Screen 2", "Left", "Slice", rect(20, 0, 60, 40))));
  EXPECT_NE(hashOf(base), hashOf(make("Screen 1", "Left", "Polygon", rect(20, 0, 60, 40))));
  const std::string tri = test::polygon("T", rect(0, 0, 50, 50), {{0, 0}, {50, 0}, {25, 50}});
  // triSkewed keeps tri's contour and moves only the bottom-left InputRect corner from (0,50) to
  // (5,50).
  const std::string triSkewed = test::polygon("T", {{0, 0}, {50, 0}, {50, 50}, {5, 50}}, {{0, 0}, {50, 0}, {25, 50}});
  EXPECT_NE(hashOf(test::file(test::screen("S", tri))), hashOf(test::file(test::screen("S", triSkewed))));
  // Text that does not shape the set leaves the hash alone.
  EXPECT_EQ(hashOf(base), hashOf("<!-- saved again -->\r\n" + base));
}

TEST(SliceReader, PresetPointer) {
  SliceSet set;
  // A file holding only the pointer reads successfully, with presetFile set and no slices.
  ASSERT_TRUE(readSliceSet("<ScreenSetup name=\"ScreenSetup\" presetFile=\"2 Faces\"><versionInfo/></ScreenSetup>", set));
  EXPECT_EQ(set.presetFile, "2 Faces");
  EXPECT_TRUE(set.slices.empty());
  // Only the outermost ScreenSetup points anywhere.
  ASSERT_TRUE(readSliceSet("<XmlState><ScreenSetup presetFile=\"x\"/></XmlState>", set));
  // The reused set shows the earlier "2 Faces" does not linger when the new file carries no usable
  // pointer.
  EXPECT_EQ(set.presetFile, "");
}

TEST(SliceReader, NamesAndKinds) {
  // The name is the last path part, split at either slash kind, with an .xml ending dropped
  // whatever its letter case; UTF-8 bytes pass through unchanged.
  EXPECT_EQ(sliceSetName("C:\\Docs\\Resolume Arena\\Preferences\\AdvancedOutput.xml"), "AdvancedOutput");
  EXPECT_EQ(sliceSetName("/docs/Resolume Arena/Presets/Advanced Output/2 Faces.xml"), "2 Faces");
  EXPECT_EQ(sliceSetName("dir/Decke Fl\xc3\xa4" "che.XML"), "Decke Fl\xc3\xa4" "che");
  EXPECT_EQ(sliceSetName("a\\abc"), "abc");
  EXPECT_EQ(sliceSetName("a\\abcd"), "");
  // A file named AdvancedOutput.xml under Preferences counts as live; a preset file under Presets
  // does not.
  EXPECT_TRUE(isLiveSlicePath("C:\\D\\Resolume Avenue\\Preferences\\AdvancedOutput.xml"));
  EXPECT_FALSE(isLiveSlicePath("C:\\D\\Resolume Avenue\\Presets\\Advanced Output\\live.xml"));
}

// livePresetPath goes from the live file up past Preferences into Presets and then Advanced
// Output, appending .xml to the preset name. Names that are empty or dots, or that hold a
// separator, a drive prefix or a line break, give an empty path. So does a live path with no
// folders above it.
TEST(SliceReader, LivePresetPathStaysInThePresetFolder) {
  // Built with platform::joinPath so the expectations use this platform's separator.
  const std::string live = platform::joinPath(platform::joinPath("D", "Resolume Arena"), "Preferences");
  const std::string file = platform::joinPath(live, "AdvancedOutput.xml");
  const std::string folder =
      platform::joinPath(platform::joinPath(platform::joinPath("D", "Resolume Arena"), "Presets"), "Advanced Output");
  EXPECT_EQ(livePresetPath(file, "2 Faces"), platform::joinPath(folder, "2 Faces.xml"));
  // A backslash-separated live path is split on backslashes on every platform, and the rest is
  // joined with joinPath.
  EXPECT_EQ(livePresetPath("C:\\D\\Resolume Arena\\Preferences\\AdvancedOutput.xml", "A"),
            platform::joinPath(platform::joinPath(platform::joinPath("C:\\D\\Resolume Arena", "Presets"),
                                                  "Advanced Output"),
                               "A.xml"));
  for (const char* bad : {"", ".", "..", "..\\..\\x", "../x", "sub/x", "C:x", "a\nb"})
    EXPECT_EQ(livePresetPath(file, bad), "") << bad;
  EXPECT_EQ(livePresetPath("AdvancedOutput.xml", "A"), "");
}

// ---- The real files --------------------------------------------------------------

std::string fixture(const std::string& name) {
  // Reads a fixture of at most kMaxSliceFileBytes; a failed read is recorded with its path but
  // does not stop the test.
  std::vector<uint8_t> bytes;
  const std::string path = std::string(KES_SOURCE_DIR) + "/tests/fixtures/advanced-output/" + name;
  EXPECT_TRUE(platform::readFile(path, bytes, kMaxSliceFileBytes)) << path;
  return std::string(bytes.begin(), bytes.end());
}

// Expected outcome for one fixture: composition size, slice and screen names in reading order, and
// the preset pointer.
struct RealFile {
  const char* file;
  double width, height;
  std::vector<std::string> names;
  std::vector<std::string> screens;
  std::string presetFile;
};

TEST(SliceReaderRealFiles, ScreensSlicesAndSizes) {
  const RealFile files[] = {
      // Three screens off; in the last, a second full-canvas slice, an identical
      // polygon and a third full-canvas slice are duplicates.
      {"real-1.xml", 1920, 1080,
       {"BG 2", "Head Back", "Left Eye", "Right Eye"},
       {"Final Screen", "Final Screen", "Final Screen", "Final Screen"}, ""},
      // The mask layer is not a slice.
      {"real-2.xml", 1920, 1080, {"Slice 2"}, {"Screen 1"}, ""},
      {"real-3.xml", 1920, 1080, {}, {}, "2 Faces"},
      // Full-canvas slices repeat across screens; "Eye" is full canvas within half a pixel.
      {"real-4.xml", 1920, 1080,
       {"CompoDefaut", "CompoDefaut", "latjar", "CompoDefaut", "latcour", "Cercle", "Eyecour", "Eye Jar"},
       {"Eyes", "LatJar", "LatJar", "LatCour", "LatCour", "Main VP", "Eyes VP", "Eyes VP"}, ""},
      // Hidden screens are still enabled.
      {"real-5.xml", 1920, 1080,
       {"CompoDefaut", "CompoDefaut", "latjar", "CompoDefaut", "latcour"},
       {"Eyes", "LatJar", "LatJar", "LatCour", "LatCour"}, ""},
      {"real-6.xml", 1920, 1080,
       {"Compo", "Main", "latjar", "Main", "latcour"},
       {"Cercle", "LatJar", "LatJar", "LatCour", "LatCour"}, ""},
      // 30 DMX screens are not output screens.
      {"real-7.xml", 800, 800, {"Slice 1"}, {"Screen 1"}, ""},
      {"real-8.xml", 1920, 1080, {}, {}, "Wearables Jayefur"},
  };
  for (const RealFile& f : files) {
    SCOPED_TRACE(f.file);
    SliceSet set;
    ASSERT_TRUE(readSliceSet(fixture(f.file), set));
    EXPECT_EQ(set.compositionWidth, f.width);
    EXPECT_EQ(set.compositionHeight, f.height);
    EXPECT_EQ(names(set), f.names);
    EXPECT_EQ(screens(set), f.screens);
    EXPECT_EQ(set.presetFile, f.presetFile);
    // Numbers run 1, 2, 3, ... across all screens of a file, with no gaps left by skipped or
    // duplicate slices.
    for (size_t i = 0; i < set.slices.size(); ++i) EXPECT_EQ(set.slices[i].number, static_cast<int32_t>(i + 1));
  }
}

TEST(SliceReaderRealFiles, Shapes) {
  SliceSet faces;
  ASSERT_TRUE(readSliceSet(fixture("real-1.xml"), faces));
  ASSERT_EQ(faces.slices.size(), 4u);
  EXPECT_FALSE(faces.slices[0].isPolygon);
  EXPECT_EQ(faces.slices[0].outline.size(), 4u);
  const Slice& head = faces.slices[1];
  EXPECT_TRUE(head.isPolygon);
  EXPECT_EQ(head.outline.size(), 24u);
  // Fixture coordinates are kept exactly as read; the half-pixel snapping used for duplicates does
  // not change them.
  EXPECT_EQ(head.outline[0].x, 842.168212890625);
  EXPECT_EQ(head.outline[0].y, 1027.524658203125);
  EXPECT_EQ(head.corners[0].x, 695.546875);
  EXPECT_EQ(head.corners[0].y, 507.13397216796875);
  EXPECT_EQ(head.corners[2].x, 1215.389892578125);
  EXPECT_EQ(head.corners[2].y, 1046.996826171875);
  EXPECT_EQ(faces.slices[2].outline.size(), 8u);
  EXPECT_EQ(faces.slices[3].outline.size(), 9u);

  SliceSet ceiling;
  ASSERT_TRUE(readSliceSet(fixture("real-2.xml"), ceiling));
  ASSERT_EQ(ceiling.slices.size(), 1u);
  EXPECT_EQ(ceiling.slices[0].boundsMin.x, 371);
  EXPECT_EQ(ceiling.slices[0].boundsMin.y, 176);
  EXPECT_EQ(ceiling.slices[0].boundsMax.x, 1920);
  EXPECT_EQ(ceiling.slices[0].boundsMax.y, 1080);

  // A slice partly above the composition keeps its coordinates.
  SliceSet frog;
  ASSERT_TRUE(readSliceSet(fixture("real-4.xml"), frog));
  ASSERT_EQ(frog.slices.size(), 8u);
  EXPECT_EQ(frog.slices[5].corners[0].x, 186.5);
  EXPECT_EQ(frog.slices[5].corners[0].y, -86.00006103515625);
  EXPECT_EQ(frog.slices[5].corners[2].x, 1676.4998779296875);
  EXPECT_EQ(frog.slices[5].corners[2].y, 801.9998779296875);
}

// Reading the same bytes twice gives the same hash, and two fixtures with different content give
// different hashes.
TEST(SliceReaderRealFiles, HashIsStableAcrossReads) {
  for (const char* f : {"real-1.xml", "real-4.xml", "real-7.xml"}) {
    const std::string xml = fixture(f);
    EXPECT_EQ(hashOf(xml), hashOf(xml)) << f;
  }
  EXPECT_NE(hashOf(fixture("real-5.xml")), hashOf(fixture("real-6.xml")));
}

}  // namespace
}  // namespace kes
