// The "Font" option is built from the catalogue when the plug-in is constructed. Each
// case runs in a program of its own: the catalogue is scanned once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "scroller/wordloop.h"
#include "tests/support/temp_dir.h"
#include "tests/text/font_bytes.h"

namespace kes::test {
namespace {

[[maybe_unused]] void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

[[maybe_unused]] Bytes face(const std::u16string& family) {
  return sfnt({{"name", winNames(family, u"Regular")}, {"OS/2", os2Table(400, 0x40)}});
}

int fontIndex(const Wordloop& w) {
  for (int i = 0; i < w.paramCount(); ++i)
    if (w.paramSpec(i).name == "Font") return i;
  return -1;
}

TEST(FontOption, LabelsAndDefaultFromTheCatalogue) {
  // Only our own folders are scanned: system, per-user and the cache all point here.
  TempDir dir;
  std::filesystem::create_directories(dir.fsPath() / "fonts");
#if KES_CATALOGUE_HAS_FONTS
  writeFile(dir.file("fonts/zeta.ttf"), face(u"Zeta Sans"));
  writeFile(dir.file("fonts/impact.ttf"), face(u"Impact"));
  writeFile(dir.file("fonts/arial-narrow.ttf"), face(u"Arial Narrow"));
#endif
  setenv("XDG_DATA_DIRS", dir.path().c_str(), 1);
  setenv("XDG_DATA_HOME", dir.file("none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);

  Wordloop w(Variant::Source);
  const int font = fontIndex(w);
  ASSERT_GE(font, 0);
  const ParamSpec& spec = w.paramSpec(font);
#if KES_CATALOGUE_HAS_FONTS
  EXPECT_EQ(spec.options, (std::vector<std::string>{"Arial Narrow", "Impact", "Zeta Sans"}));
  EXPECT_EQ(spec.defaultValue, 1.0f);  // "Impact": no "Arial Black" installed
  EXPECT_EQ(w.optionIndex(font), 1);
#else
  EXPECT_EQ(spec.options, (std::vector<std::string>{"(no fonts found)"}));
  EXPECT_EQ(spec.defaultValue, 0.0f);
#endif
}

}  // namespace
}  // namespace kes::test
