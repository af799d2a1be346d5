// Every GLSL program the plug-ins build, through the Khronos reference compiler
// (glslangValidator) as well as through the driver the other tests draw with. Drivers
// differ in what they let through (reserved words, implicit conversions, stage
// interfaces); the reference compiler holds the sources to the language itself. Each
// program is checked as the plug-in sends it, vertex and fragment stage linked together,
// under the version its sources declare, and as GLSL 4.10 core when that differs.
//
// Both plug-ins build the same programs from the same sources (the build choice between
// effect and source touches no shader), so one list covers them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame/output_pass.h"
#include "scroller/wordloop_shader.h"
#include "tests/support/temp_dir.h"

#include <sys/wait.h>

namespace kes::test {
namespace {

const char* const kTargetVersion = "#version 410 core";

struct Program {
  std::string name;
  std::string vertex, fragment;
};

// What Wordloop::setupGL and Base build: the full-screen program, every item program and
// the output pass's copy.
std::vector<Program> everyProgram() {
  std::vector<Program> all;
  all.push_back({"wordloop", kWordloopVertexSource, wordloopFragmentShader()});
  for (int i = 0; i < kItemProgramCount; ++i) {
    const ItemProgramKey key = itemProgramKey(i);
    all.push_back({"item" + std::to_string(i), wordloopItemVertexShader(key),
                   wordloopItemFragmentShader(key)});
  }
  all.push_back({"copy", kCopyVertexSource, kCopyFragmentSource});
  return all;
}

std::string firstLine(const std::string& source) { return source.substr(0, source.find('\n')); }

std::string withVersion(const std::string& source, const std::string& version) {
  return version + source.substr(source.find('\n'));
}

struct Verdict {
  int status = -1;
  std::string output;
};

// Links the two stages with the reference compiler; its whole output comes back.
Verdict validate(const TempDir& dir, const Program& p) {
  const std::string vertex = dir.file(p.name + ".vert"), fragment = dir.file(p.name + ".frag");
  std::ofstream(vertex, std::ios::binary) << p.vertex;
  std::ofstream(fragment, std::ios::binary) << p.fragment;
  const std::string command =
      std::string("\"") + KES_GLSLANG_VALIDATOR + "\" -l \"" + vertex + "\" \"" + fragment + "\" 2>&1";
  Verdict v;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return v;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) v.output.append(buffer, n);
  const int raw = pclose(pipe);
  v.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return v;
}

// Clean: exit status 0 and not one error or warning line.
::testing::AssertionResult clean(const Verdict& v) {
  if (v.status == 0 && v.output.find("ERROR") == std::string::npos &&
      v.output.find("WARNING") == std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "glslangValidator exit status " << v.status << ":\n"
                                       << v.output;
}

TEST(ShaderReference, EveryProgramCompilesAndLinks) {
  TempDir dir;
  for (const Program& p : everyProgram()) {
    SCOPED_TRACE(p.name);
    const std::string version = firstLine(p.vertex);
    ASSERT_EQ(version.rfind("#version ", 0), 0u) << "no version line first";
    EXPECT_EQ(firstLine(p.fragment), version) << "the stages declare different versions";
    EXPECT_TRUE(clean(validate(dir, p)));
    if (version != kTargetVersion) {
      const Program target{p.name + "-410", withVersion(p.vertex, kTargetVersion),
                           withVersion(p.fragment, kTargetVersion)};
      EXPECT_TRUE(clean(validate(dir, target))) << "as " << kTargetVersion;
    }
  }
}

// The check itself: faults Mesa lets pass in some contexts, or sees only at link time,
// must be refused, so a missing or lenient validator cannot pass the programs above.
TEST(ShaderReference, ReferenceCompilerRefusesKnownFaults) {
  TempDir dir;
  const std::string vertex = std::string(kTargetVersion) +
                             "\nout vec2 vUV;\n"
                             "void main() { vUV = vec2(0.0); gl_Position = vec4(0.0); }\n";
  const std::string fragment = std::string(kTargetVersion) +
                               "\nin vec2 vUV;\nout vec4 fragColor;\n"
                               "void main() { fragColor = vec4(vUV, 0.0, 1.0); }\n";
  EXPECT_TRUE(clean(validate(dir, {"good", vertex, fragment})));
  const struct {
    const char* name;
    std::string vertex, fragment;
  } faults[] = {
      {"reserved word", vertex,
       std::string(kTargetVersion) +
           "\nin vec2 vUV;\nout vec4 fragColor;\n"
           "void main() { float half = vUV.x * 0.5; fragColor = vec4(half); }\n"},
      {"stage interface", vertex,
       std::string(kTargetVersion) +
           "\nin vec3 vUV;\nout vec4 fragColor;\n"
           "void main() { fragColor = vec4(vUV, 1.0); }\n"},
      {"undeclared name", vertex,
       std::string(kTargetVersion) + "\nout vec4 fragColor;\nvoid main() { fragColor = uLost; }\n"},
  };
  for (const auto& f : faults) {
    const Verdict v = validate(dir, {"fault", f.vertex, f.fragment});
    EXPECT_NE(v.status, 0) << f.name << ":\n" << v.output;
    EXPECT_NE(v.output.find("ERROR"), std::string::npos) << f.name << ":\n" << v.output;
  }
}

}  // namespace
}  // namespace kes::test
