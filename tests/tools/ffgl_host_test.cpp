// The probe plug-in as a library of its own, loaded and driven by the test host. The
// Windows build runs the same test on the DLL under Wine and compares with the same
// golden frame, so both builds must draw the same pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace {

using kes::tools::FfglHost;
using kes::tools::Picture;

const std::string kGolden = std::string(KES_SOURCE_DIR) + "/tests/fixtures/frame/probe_frame.png";

// Each test clears the host log and loads the probe library. TearDown unloads it and turns every
// state fault the host reports into a failure, so a test passes only if the plug-in left no fault
// behind.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KES_REQUIRE_GL();
    FfglHost::logLines().clear();
    std::string error;
    ASSERT_TRUE(host.load(KES_PROBE_PLUGIN, error)) << error;
  }
  void TearDown() override {
    host.unload();
    for (const auto& fault : host.stateFaults()) ADD_FAILURE() << fault;
  }
  FfglHost host;
};

TEST_F(HostTest, ReadsInformationAndParameters) {
  // Reads exactly four bytes of the ID rather than up to a terminator.
  EXPECT_EQ(std::string(host.info().PluginUniqueID, 4), "KPRB");
  EXPECT_EQ(host.info().APIMajorVersion, 2u);
  EXPECT_EQ(host.info().APIMinorVersion, 1u);
  ASSERT_NE(host.extendedInfo(), nullptr);
  EXPECT_STREQ(host.extendedInfo()->About, "Kestrune test suite");
  // Eleven parameters in all. Option lists come with the value each option sets; indices 5, 6 and
  // 10 are text, file and grouped parameters.
  ASSERT_EQ(host.params().size(), 11u);
  const auto& background = host.params()[0];
  EXPECT_EQ(background.name, "Background");
  EXPECT_EQ(background.options, (std::vector<std::string>{"Video", "Transparent", "Black"}));
  EXPECT_EQ(background.optionValues, (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(host.params()[5].defaultText, "hello");
  EXPECT_EQ(host.params()[6].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(host.params()[10].name, "Tint A");
  EXPECT_EQ(host.params()[10].group, "Look");
}

TEST_F(HostTest, DrawsTheGoldenFrame) {
  std::string error;
  ASSERT_TRUE(host.instantiate(96, 54, error)) << error;
  host.setInput(kes::tools::testPattern(160, 90), 256, 128);
  Picture frame;
  // Two frames are rendered and only the last is compared. With KES_WRITE_GOLDEN set, that frame
  // is written as the golden before the comparison, so the comparison then checks the frame
  // against itself.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(host.renderFrame(frame, error)) << error;
  if (std::getenv("KES_WRITE_GOLDEN")) kes::tools::writePng(kGolden, frame);

  Picture golden;
  ASSERT_TRUE(kes::tools::readPng(kGolden, golden, error)) << error;
  ASSERT_EQ(golden.width, frame.width);
  ASSERT_EQ(golden.height, frame.height);
  int worst = 0, off = 0;
  // Every channel value may differ from the golden by at most 2; `off` counts the differing values
  // for the failure message.
  for (size_t i = 0; i < frame.rgba.size(); ++i) {
    const int d = std::abs(int(frame.rgba[i]) - int(golden.rgba[i]));
    worst = std::max(worst, d);
    off += d > 0;
  }
  EXPECT_LE(worst, 2) << off << " channel values differ";
  // The picture fills the frame: the host's magenta spare area never shows.
  for (size_t i = 0; i < frame.rgba.size(); i += 4)
    ASSERT_FALSE(frame.rgba[i] == 255 && frame.rgba[i + 1] == 0 && frame.rgba[i + 2] == 255)
        << "spare texture area at byte " << i;
  // The plug-in logged nothing through the host during load, setup or drawing.
  EXPECT_TRUE(FfglHost::logLines().empty());
}

TEST_F(HostTest, ParametersByNameAndLabel) {
  std::string error;
  ASSERT_TRUE(host.instantiate(32, 32, error)) << error;
  // Parameters are set by name. Options are chosen by their label and text is given as is; an
  // unknown label, an unknown name and NaN are each refused.
  ASSERT_TRUE(host.setParam("Background", "Black", error)) << error;
  ASSERT_TRUE(host.setParam("Caption", "Wordloop", error)) << error;
  ASSERT_TRUE(host.setParam("Mix", "1", error)) << error;
  EXPECT_FALSE(host.setParam("Background", "Purple", error));
  EXPECT_FALSE(host.setParam("Nope", "1", error));
  EXPECT_FALSE(host.setParam("Mix", "nan", error)) << "the plug-in refuses NaN";
  EXPECT_EQ(host.display(0), "Black");
  EXPECT_EQ(host.display(5), "Wordloop");
  // Numeric parameters are displayed with three decimals.
  EXPECT_EQ(host.display(1), "1.000");

  host.setInput(kes::tools::testPattern(32, 32));
  Picture frame;
  ASSERT_TRUE(host.renderFrame(frame, error)) << error;
  // Indexes rows from the top of the picture: row 29 of 32 is near the bottom, so (2, 29) lies in
  // the lower-left corner and (31, 0) in the top-right.
  auto at = [&](int x, int yFromTop) {
    const uint8_t* p = &frame.rgba[(size_t(yFromTop) * 32 + size_t(x)) * 4];
    return kes::test::rgba(p[0], p[1], p[2], p[3]);
  };
  EXPECT_EQ(at(31, 0), kes::test::rgba(0, 0, 0, 255)) << "black background";
  EXPECT_EQ(at(2, 29), kes::test::rgba(255, 128, 64, 255)) << "tint in the lower-left corner";

  // An effect refuses a frame without its input and leaves the state clean.
  host.setInput(Picture{});
  // An empty picture as input makes an effect refuse the frame; TearDown then checks that the
  // state was left clean.
  EXPECT_FALSE(host.renderFrame(frame, error));
}

TEST(HostStateCheck, SeesViewportReadFramebufferAndErrors) {
  KES_REQUIRE_GL();
  kes::test::RenderTarget target(16, 16);
  // Called first to clear any GL errors left by earlier code, so the final check sees only errors
  // from this test.
  kes::tools::pendingGlErrors();
  const int viewport[4] = {0, 0, 16, 16};
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  glViewport(0, 0, 16, 16);
  // An empty string means no violation; otherwise the text names the broken state, which the
  // checks below find as a substring.
  EXPECT_EQ(kes::tools::glStateViolations(target.framebuffer(), viewport), "");
  glViewport(0, 0, 1, 1);
  EXPECT_NE(kes::tools::glStateViolations(target.framebuffer(), viewport).find("viewport"),
            std::string::npos);
  glViewport(0, 0, 16, 16);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_NE(kes::tools::glStateViolations(target.framebuffer(), viewport).find("read framebuffer"),
            std::string::npos);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glEnable(GL_SCISSOR_TEST);
  EXPECT_NE(kes::tools::glStateViolations(0).find("scissor test"), std::string::npos);
  glDisable(GL_SCISSOR_TEST);
  // A texture left on a unit beyond the eight a state reset clears.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE12);
  glBindTexture(GL_TEXTURE_2D, texture);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_NE(kes::tools::glStateViolations(0).find("unit 12"), std::string::npos);
  glActiveTexture(GL_TEXTURE12);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glDeleteTextures(1, &texture);

  EXPECT_EQ(kes::tools::pendingGlErrors(), "");
  glEnable(0xFFFF);  // not a capability
  // 0x0500 is GL_INVALID_ENUM; one read reports it, and the next read finds nothing left.
  EXPECT_EQ(kes::tools::pendingGlErrors(), "GL error 0x0500");
  EXPECT_EQ(kes::tools::pendingGlErrors(), "") << "reading clears";
}

TEST_F(HostTest, AnEffectIsNoSourceAndWantsNoMoreThanOneInput) {
  // The probe is an effect: it is not a source, and it asks for at most one input.
  EXPECT_FALSE(host.isSource());
  EXPECT_LE(host.minimumInputs(), 1);
  std::string error;
  ASSERT_TRUE(host.instantiate(16, 16, error)) << error;
  EXPECT_TRUE(host.setInput(kes::tools::testPattern(16, 16)));
}

}  // namespace
