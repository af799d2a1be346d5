// A steady Wordloop frame allocates nothing, in both builds, with a long text, a picture
// and "Each Slice" filling two slices of a host configuration in a Documents folder of
// the test's own: every heap allocation of this program is counted.
#include <gtest/gtest.h>

#include "slices/slice_watcher.h"
#include "tests/scroller/wordloop_support.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/fake_documents.h"
#include "tests/support/temp_dir.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

TEST(WordloopAllocations, SteadyFramesAllocateNothing) {
  KES_REQUIRE_GL();
  FakeDocuments docs;
  FakeDocuments::write(docs.livePath(),
                       file(screen("S", slice("left", rect(0, 0, 960, 1080)) +
                                            polygon("wedge", rect(960, 0, 1920, 1080),
                                                    {{960, 0}, {1920, 0}, {1920, 1080}}))),
                       100);
  TempDir dir;
  const std::string picture = dir.file("logo.png");
  ASSERT_TRUE(tools::writePng(picture, tools::testPattern(48, 24)));
  GLuint video = 0;
  glGenTextures(1, &video);
  glBindTexture(GL_TEXTURE_2D, video);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 96, 54, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  for (Variant variant : {Variant::Effect, Variant::Source}) {
    SCOPED_TRACE(variant == Variant::Effect ? "effect" : "source");
    Rig rig(variant, 96, 54);
    rig.input.Handle = video;
    rig.setText("Text", "A line longer than one hundred bytes, so that no short-string buffer "
                        "hides a copy made every frame: 0123456789");
    rig.setText("Image", picture);
    rig.choose("Blend", "Alternate");
    rig.choose("Area", "Each Slice");
    rig.set("Content Spin", 30.0f);
    ASSERT_TRUE(rig.waitForText());
    ASSERT_TRUE(rig.frameUntil([&] { return rig.plugin->image().texture() != 0; }));
    // Let the slice watcher's rescan run now, outside the counted frames.
    fakeNow() += 5.0;
    ASSERT_TRUE(rig.frame(0.0));
    ASSERT_TRUE(rig.frameUntil([] { return !SliceWatcher::instance().busy(); }));
    ASSERT_TRUE(rig.frame(0.01));
    ASSERT_EQ(rig.plugin->areas().areaCount(), 2) << "the slices were never found";

    // The item programs are built one per frame after creation: steady frames come after.
    ASSERT_TRUE(rig.frameUntil([&] { return rig.plugin->itemProgramsBuilt() == kItemProgramCount; }));
    // The long line's strip is folded: drawn by the full-screen program, and by item pieces
    // cut at its folds; a shorter one (still past any short-string buffer) is cut into
    // pieces per slice triangle too.
    const struct {
      const char* name;
      const char* text;  // null: as before
      bool cut;
    } passes[] = {{"full-screen program", nullptr, false},
                  {"folded strip in item pieces", nullptr, true},
                  {"item pieces", "Steady slices, cut into pieces", true}};
    for (const auto& pass : passes) {
      SCOPED_TRACE(pass.name);
      rig.plugin->useFullScreenProgram(!pass.cut);
      if (pass.text) {
        rig.setText("Text", pass.text);
        ASSERT_TRUE(rig.frameUntil([&] { return rig.plugin->text().current().rows == 1; }));
        ASSERT_TRUE(rig.waitForText());
      } else {
        EXPECT_GT(rig.plugin->text().current().rows, 1);
      }
      // Buffers grow here, to the most pieces the line shows anywhere along a period; then
      // the slice watcher's rescan, which those frames asked for, runs outside the count.
      for (int i = 0; i < 150; ++i) ASSERT_TRUE(rig.frame(0.7));
      fakeNow() += 5.0;
      ASSERT_TRUE(rig.frame(0.0));
      ASSERT_TRUE(rig.frameUntil([] { return !SliceWatcher::instance().busy(); }));
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.frame(0.01));
      const long before = allocationCount();
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(rig.frame(0.01));
      EXPECT_EQ(allocationCount() - before, 0);
      EXPECT_EQ(rig.plugin->lastDrewItems(), pass.cut);
      EXPECT_TRUE(rig.plugin->lastLayout().pictureShown);
      EXPECT_GT(rig.plugin->motion().scrollOffset, 0.0);
    }
  }
  glDeleteTextures(1, &video);
}

}  // namespace
}  // namespace kes::test
