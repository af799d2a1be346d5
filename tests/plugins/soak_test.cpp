// Both plug-ins side by side in one host, the way a long show treats them: every frame a
// seeded random change (any parameter to any value a host can send, texts, fonts,
// pictures, events, slice files rewritten or deleted, output resizes, GL teardown and
// setup), then a frame from each. After every frame: the call succeeded (the effect
// refuses frames without video), the GL state is the default. Memory is measured at two
// quiet points, after warm-up and at the end, and must not grow between them.
//
// The test command runs every action 50 times (a round is each action once, in random
// order); longer runs by hand, e.g. 10,000 changes:
//   KES_SOAK_ROUNDS=910 KES_SOAK_SEED=7 plugins_soak_test
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform.h"
#include "tests/plugins/stage_support.h"
#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

#ifndef KES_SOAK_DEFAULT_ROUNDS
#define KES_SOAK_DEFAULT_ROUNDS 50
#endif

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;

int envInt(const char* name, int fallback) {
  const std::string v = platform::envVar(name);
  return v.empty() ? fallback : std::atoi(v.c_str());
}

struct Deck {
  const char* path;
  bool effect;
  FfglHost host;
  int width = 160, height = 90;
  bool hasInput = true;
};

// Values a host may send to a float parameter of range [lo, hi].
float hostValue(std::mt19937& rng, float lo, float hi) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {lo, hi, (lo + hi) / 2, 0.0f, -1.0f, 1.0f, lo - 10, hi + 10,
                          -1e30f, 1e30f, nan, inf, -inf, 1e-30f, 2.5f, -0.0f};
  const size_t pick = rng() % (std::size(values) + 4);
  if (pick < std::size(values)) return values[pick];
  return lo + (hi - lo) * std::uniform_real_distribution<float>(0, 1)(rng);
}

class Soak {
 public:
  enum Action {
    kFloat, kText, kStack, kFont, kPicture, kEvent, kArea, kSliceFile, kResize, kGlCycle,
    kInput, kCount
  };
  static const char* name(int a) {
    static const char* names[] = {"parameter value", "text edit", "stack letters",
                                  "font or style",   "picture",   "restart or reset",
                                  "area",            "slice file", "resize",
                                  "GL release and setup", "input video"};
    return names[a];
  }

  Soak(const TempDir& dir, uint32_t seed)
      : folders_(dir), pictures_(dir), texts_(stageTexts()), rng_(seed) {
    decks_.push_back(new Deck{KES_WORDLOOP_FX, true, {}});
    decks_.push_back(new Deck{KES_WORDLOOP, false, {}});
    for (Deck* d : decks_) {
      std::string error;
      EXPECT_TRUE(d->host.load(d->path, error)) << error;
      setUp(*d);
    }
  }
  ~Soak() {
    for (Deck* d : decks_) delete d;
  }

  void setUp(Deck& d) {
    std::string error;
    EXPECT_TRUE(d.host.instantiate(d.width, d.height, error)) << error;
    if (d.effect && d.hasInput) d.host.setInput(tools::testPattern(d.width, d.height));
  }

  void act(int action) {
    lastAction = action;
    Deck& d = *decks_[rng_() % decks_.size()];
    FfglHost& h = d.host;
    std::string error;
    auto param = [&](const char* n) { return uint32_t(h.findParam(n)); };
    switch (action) {
      case kFloat: {
        std::vector<const tools::HostParam*> floats;
        for (const auto& p : h.params())
          if (!ffgl::isTextType(p.type)) floats.push_back(&p);
        const auto* p = floats[rng_() % floats.size()];
        const float hi = p->type == ffgl::FF_TYPE_OPTION ? float(p->options.size()) : p->maxValue;
        h.setFloat(p->index, hostValue(rng_, p->minValue, hi));
        break;
      }
      case kText:
        h.setText(param("Text"), texts_[rng_() % texts_.size()].c_str());
        break;
      case kStack:
        h.setFloat(param("Stack Letters"), float(rng_() % 2));
        break;
      case kFont: {
        // The families warm-up loaded; styles outside the list fall on the nearest.
        const float family = float(int(rng_() % kFamilies) - 1);
        h.setFloat(param("Font"), family);
        h.setFloat(param("Font Style"), float(int(rng_() % 6) - 1));
        break;
      }
      case kPicture: {
        const auto all = pictures_.all();
        h.setText(param("Image"), all[rng_() % all.size()].c_str());
        if (rng_() % 2) h.setFloat(param("Source"), float(rng_() % 2));
        if (rng_() % 2) h.setFloat(param("Blend"), float(rng_() % 5));
        break;
      }
      case kEvent:
        h.setFloat(param(rng_() % 2 ? "Restart GIF" : "Reset"), 1);
        break;
      case kArea: {
        static const char* slices[] = {"all", "1-3", "2", "*1*", "", "99", "3-1, x", "Screen 1/*"};
        static const char* setups[] = {"auto", "live", "soak", "none here", ""};
        h.setFloat(param("Area"), float(rng_() % 2));
        h.setText(param("Slices"), slices[rng_() % std::size(slices)]);
        h.setText(param("Setup"), setups[rng_() % std::size(setups)]);
        break;
      }
      case kSliceFile: {
        const std::string path = platform::joinPath(folders_.presets(), "soak.xml");
        switch (rng_() % 4) {
          case 0: std::remove(path.c_str()); break;
          case 1: platform::writeFileAtomic(path, "<XmlState><ScreenSetup><scr"); break;
          default: platform::writeFileAtomic(path, randomSliceFile(rng_(), int(rng_() % 6))); break;
        }
        break;
      }
      case kResize: {
        static const int sizes[][2] = {{160, 90}, {1, 1}, {90, 160}, {257, 31}, {2, 300}, {64, 64}};
        const auto& s = sizes[rng_() % std::size(sizes)];
        d.width = s[0], d.height = s[1];
        EXPECT_TRUE(h.resize(d.width, d.height));
        if (d.effect && d.hasInput) h.setInput(tools::testPattern(d.width, d.height));
        break;
      }
      case kGlCycle:
        setUp(d);
        break;
      case kInput:
        d.hasInput = rng_() % 3 != 0;
        if (d.effect) h.setInput(d.hasInput ? tools::testPattern(d.width, d.height) : Picture{});
        break;
    }
  }

  // One frame of every deck; false on the first fault.
  bool frame() {
    for (Deck* d : decks_) {
      Picture out;
      std::string error;
      const auto wall0 = std::chrono::steady_clock::now();
      const double cpu0 = threadCpuSeconds();
      const bool drawn = d->host.renderFrame(out, error);
      const double cpu = threadCpuSeconds() - cpu0;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      if (cpu > longestCpu) longestCpu = cpu, longestAfter = lastAction;
      cpuTimes.push_back(cpu);
      longestWall = std::max(longestWall, wall);
      ++framesDrawn;
      const bool expected = !d->effect || d->hasInput;
      if (drawn != expected) {
        ADD_FAILURE() << d->path << ": frame " << (drawn ? "drawn" : "refused") << ": " << error;
        return false;
      }
      if (!d->host.stateFaults().empty()) {
        ADD_FAILURE() << d->path << ": " << d->host.stateFaults().back();
        return false;
      }
    }
    return true;
  }

  // Both decks set up afresh in one plain state. The worker runs jobs in order, so once
  // the new text shows, every picture, strip and slice job posted before it is done.
  Memory quietMemory() {
    ++quietPoints;
    for (Deck* d : decks_) {
      d->width = 160, d->height = 90, d->hasInput = true;
      setUp(*d);
      std::string error;
      EXPECT_TRUE(d->host.setParam("Text", "quiet " + std::to_string(quietPoints), error)) << error;
      if (d->effect) {
        EXPECT_TRUE(d->host.setParam("Background", "Transparent", error)) << error;
      }
    }
    drawUntilShown();
    return memoryNow();
  }

  // Every font file the random changes can reach, loaded once: each family and style
  // with every text (fallback fonts for other scripts included). The loaded-font cache
  // keeps them for the life of the library, which is warm-up, not growth.
  void loadEveryFont() {
    std::string all;
    for (const std::string& t : texts_) all += t.substr(0, 200);
    for (int family = -1; family < kFamilies - 1; ++family)
      for (int style = 0; style < 4; ++style) {
        for (Deck* d : decks_) {
          FfglHost& h = d->host;
          h.setFloat(uint32_t(h.findParam("Font")), float(family));
          h.setFloat(uint32_t(h.findParam("Font Style")), float(style));
          h.setText(uint32_t(h.findParam("Text")), (all + std::to_string(family * 4 + style)).c_str());
        }
        drawUntilShown();
      }
  }

  void drawUntilShown() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t showing = 0;
    while (showing < decks_.size() && std::chrono::steady_clock::now() < end) {
      showing = 0;
      for (Deck* d : decks_) {
        Picture out;
        std::string error;
        EXPECT_TRUE(d->host.renderFrame(out, error)) << error;
        bool ink = false;
        for (size_t i = 3; i < out.rgba.size() && !ink; i += 4) ink = out.rgba[i] != 0;
        showing += ink ? 1 : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(showing, decks_.size()) << "the text never showed";
  }

  static constexpr int kFamilies = 5;  // -1 (none) and the first four
  int framesDrawn = 0, quietPoints = 0;
  double longestCpu = 0, longestWall = 0;
  int lastAction = kFloat, longestAfter = kFloat;
  std::vector<double> cpuTimes;

 private:
  FakeUserFolders folders_;
  PictureSet pictures_;
  std::vector<std::string> texts_;
  std::mt19937 rng_;
  std::vector<Deck*> decks_;
};

TEST(SoakTest, BothPluginsThroughRandomChangesEveryFrame) {
  KES_REQUIRE_GL();
  const int rounds = envInt("KES_SOAK_ROUNDS", KES_SOAK_DEFAULT_ROUNDS);
  const uint32_t seed = uint32_t(envInt("KES_SOAK_SEED", 20261214));
  TempDir dir;
  Soak soak(dir, seed);
  ASSERT_FALSE(testing::Test::HasFailure());

  // Every round runs each action once, in a shuffled order.
  std::mt19937 order(seed ^ 0x5eedu);
  std::vector<int> actions(Soak::kCount);
  int counts[Soak::kCount] = {};
  const auto start = std::chrono::steady_clock::now();
  soak.loadEveryFont();
  Memory warm, end;
  for (int round = 0; round < rounds; ++round) {
    if (round == rounds / 2) warm = soak.quietMemory();
    for (int a = 0; a < Soak::kCount; ++a) actions[size_t(a)] = a;
    std::shuffle(actions.begin(), actions.end(), order);
    for (int a : actions) {
      soak.act(a);
      ++counts[a];
      ASSERT_TRUE(soak.frame()) << "round " << round << ", after " << Soak::name(a);
    }
  }
  end = soak.quietMemory();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("soak: seed %u, %d frames in %.1f s; longest frame call %.1f ms CPU (after %s), "
              "%.1f ms wall\n",
              seed, soak.framesDrawn, seconds, soak.longestCpu * 1e3, Soak::name(soak.longestAfter),
              soak.longestWall * 1e3);
  std::sort(soak.cpuTimes.begin(), soak.cpuTimes.end());
  auto percentile = [&](double p) {
    return soak.cpuTimes.empty() ? 0.0 : soak.cpuTimes[size_t(p * double(soak.cpuTimes.size() - 1))];
  };
  std::printf("soak: frame call CPU median %.2f ms, 99th percentile %.2f ms\n", percentile(0.5) * 1e3,
              percentile(0.99) * 1e3);
  std::printf("soak: memory after warm-up heap %.1f MiB, resident %.1f MiB; at the end heap %.1f "
              "MiB, resident %.1f MiB\n",
              warm.heapMiB, warm.residentMiB, end.heapMiB, end.residentMiB);
  for (int a = 0; a < Soak::kCount; ++a) std::printf("soak: %-22s %d\n", Soak::name(a), counts[a]);
  // Flat after warm-up: the same quiet state needs about the same memory. Between the
  // two points the software GL driver may still hold textures it frees later (seen: up
  // to about 20 MiB); a leak of a picture or strip per change (25 of each, megabytes
  // each) goes far beyond the bound.
  EXPECT_LT(end.heapMiB - warm.heapMiB, 48.0);
}

}  // namespace
}  // namespace kes::test
