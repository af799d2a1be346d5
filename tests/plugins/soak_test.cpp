// Both plug-ins side by side in one host, the way a long show treats them: every frame a
// seeded random change (any parameter to any value a host can send, texts, fonts,
// pictures, events, slice files rewritten or deleted, output resizes, GL teardown and
// setup), then a frame from each. After every frame: the call succeeded (the effect
// refuses frames without video), the GL state is the default. Memory is measured at
// quiet points, after warm-up and at the end, and must not grow between them; where the
// heap is booked by owner (native Linux), our own share (plug-ins and test host) must
// stay within a bound a leak of 1 KiB per change overshoots. The live GL objects of each
// kind must be as many at both points: the driver's heap would hide a leaked name or a
// small texture for thousands of changes.
//
// The test command runs every action 50 times (a round is each action once, in random
// order); longer runs by hand, e.g. 10,000 changes with a quiet point every 1,100:
//   KES_SOAK_ROUNDS=910 KES_SOAK_SEED=7 KES_SOAK_QUIET_EVERY=100 plugins_soak_test
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform.h"
#include "tests/plugins/stage_support.h"
#include "tests/support/gl_context.h"
#ifdef KES_HEAP_OWNERS
#include "tests/support/heap_owners.h"
#endif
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

  // Both decks set up afresh in one plain state. A fresh instance shows no text until its
  // strip is built, so ink on the screen means the build is done; the worker runs jobs
  // in order, so every job posted before it is done too.
  //
  // The loaded-font cache keeps the last few fonts (oldest out first, a hit does not
  // count), so what it holds depends on the changes before. Loading more distinct fonts
  // than it holds, in the same order, twice over, leaves it holding the same ones
  // whatever it held before.
  Memory quietMemory() {
    ++quietPoints;
    const std::string text = "quiet " + std::to_string(quietPoints);
    for (int pass = 0; pass < 2; ++pass)
      for (int family = 0; family < kQuietFamilies; ++family) {
        for (Deck* d : decks_) {
          d->width = 160, d->height = 90, d->hasInput = true;
          setUp(*d);
          std::string error;
          if (d->effect) {
            EXPECT_TRUE(d->host.setParam("Background", "Transparent", error)) << error;
          }
          d->host.setFloat(uint32_t(d->host.findParam("Font")), float(family));
          d->host.setFloat(uint32_t(d->host.findParam("Font Style")), 0);
          d->host.setText(uint32_t(d->host.findParam("Text")), text.c_str());
        }
        drawUntilShown();
      }
    buildEveryProgram();
    return memoryNow();
  }

  // A fresh instance builds its item programs one per frame after creation, the driver
  // compiling in the background: a quiet point has them all, none still compiling.
  void buildEveryProgram() {
    using tools::GlObjects;
    GlObjects last = tools::liveGlObjects();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int still = 0; still < 3 && std::chrono::steady_clock::now() < end;) {
      for (Deck* d : decks_) {
        Picture out;
        std::string error;
        EXPECT_TRUE(d->host.renderFrame(out, error)) << error;
      }
      const GlObjects now = tools::liveGlObjects();
      still = now.count[GlObjects::kShaders] == 0 && now == last ? still + 1 : 0;
      last = now;
    }
    EXPECT_EQ(last.count[GlObjects::kShaders], 0) << "programs still compiling";
  }

  // Every font file the random changes can reach, loaded once: each family and style
  // with every text (fallback fonts for other scripts included). The loaded-font cache
  // keeps them for the life of the library, which is warm-up, not growth.
  void loadEveryFont() {
    std::string all;
    for (const std::string& t : texts_) all += t.substr(0, 200);
    showInEveryFont(all);
  }

  // Every text at once in every family and style: the shaping buffer kept for reuse
  // reaches its largest size. How a line splits into runs depends on the font (a font
  // without a character hands it to a fallback, which cuts the run), so one font is not
  // enough.
  void shapeLongest() {
    std::string all;
    for (const std::string& t : texts_) all += t;
    showInEveryFont(all);
  }

  // Both decks show the text in each family and style in turn (numbered, so that each
  // step is a new text).
  void showInEveryFont(const std::string& text) {
    for (int family = -1; family < kFamilies - 1; ++family)
      for (int style = 0; style < 4; ++style) {
        for (Deck* d : decks_) {
          FfglHost& h = d->host;
          h.setFloat(uint32_t(h.findParam("Font")), float(family));
          h.setFloat(uint32_t(h.findParam("Font Style")), float(style));
          h.setText(uint32_t(h.findParam("Text")), (text + std::to_string(family * 4 + style)).c_str());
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
  static constexpr int kQuietFamilies = 13;  // more than twice what the font cache holds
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

struct QuietPoint {
  Memory memory;
  tools::GlObjects gl;
  int changes = 0;
#ifdef KES_HEAP_OWNERS
  HeapByOwner owners;
  int64_t ours() const { return owners.bytes[kHeapPlugin] + owners.bytes[kHeapHost]; }
#endif
};

// Both decks in the same plain state, then the memory: one row of the heap table.
QuietPoint quietPoint(Soak& soak, int changes) {
  QuietPoint q;
  q.memory = soak.quietMemory();
  q.changes = changes;
  std::printf("soak: quiet point after %6d changes: heap %.2f MiB, resident %.1f MiB", changes,
              q.memory.heapMiB, q.memory.residentMiB);
#ifdef KES_HEAP_OWNERS
  q.owners = heapByOwner();
  for (int o = 0; o < kHeapOwners; ++o)
    std::printf("; %s %.1f KiB in %lld blocks", heapOwnerName(o), double(q.owners.bytes[o]) / 1024.0,
                static_cast<long long>(q.owners.blocks[o]));
#endif
  std::printf("\n");
  const auto census = std::chrono::steady_clock::now();
  q.gl = tools::liveGlObjects();
  std::printf("soak: live GL objects: %s (counted in %.1f ms)\n", q.gl.text().c_str(),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - census)
                  .count());
  std::fflush(stdout);
  return q;
}

TEST(SoakTest, BothPluginsThroughRandomChangesEveryFrame) {
  KES_REQUIRE_GL();
  const int rounds = envInt("KES_SOAK_ROUNDS", KES_SOAK_DEFAULT_ROUNDS);
  const uint32_t seed = uint32_t(envInt("KES_SOAK_SEED", 20261214));
  TempDir dir;
  const int quietEvery = envInt("KES_SOAK_QUIET_EVERY", 0);
  Soak soak(dir, seed);
  ASSERT_FALSE(testing::Test::HasFailure());

  // Every round runs each action once, in a shuffled order.
  std::mt19937 order(seed ^ 0x5eedu);
  std::vector<int> actions(Soak::kCount);
  int counts[Soak::kCount] = {};
  const auto start = std::chrono::steady_clock::now();
  // Room for every frame's time up front: the test's own growth is no leak.
  soak.cpuTimes.reserve(size_t(rounds) * Soak::kCount * 2 + 16);
  soak.loadEveryFont();
  soak.shapeLongest();
  QuietPoint warm, end;
  int changes = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round == rounds / 2) {
      warm = quietPoint(soak, changes);
#ifdef KES_HEAP_OWNERS
      markHeapSites();
#endif
    }
    else if (quietEvery > 0 && round > rounds / 2 && (round - rounds / 2) % quietEvery == 0)
      quietPoint(soak, changes);
    for (int a = 0; a < Soak::kCount; ++a) actions[size_t(a)] = a;
    std::shuffle(actions.begin(), actions.end(), order);
    for (int a : actions) {
      soak.act(a);
      ++counts[a];
      ++changes;
      ASSERT_TRUE(soak.frame()) << "round " << round << ", after " << Soak::name(a);
    }
  }
  end = quietPoint(soak, changes);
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
              warm.memory.heapMiB, warm.memory.residentMiB, end.memory.heapMiB,
              end.memory.residentMiB);
  for (int a = 0; a < Soak::kCount; ++a) std::printf("soak: %-22s %d\n", Soak::name(a), counts[a]);
  // Flat after warm-up: the same quiet state needs about the same memory. Between the
  // two points the software GL driver may still hold textures it frees later (seen: up
  // to about 20 MiB); a leak of a picture or strip per change (25 of each, megabytes
  // each) goes far beyond the bound.
  EXPECT_LT(end.memory.heapMiB - warm.memory.heapMiB, 48.0);
  // The same quiet state holds the same GL objects (the test host's own included).
  for (int k = 0; k < tools::GlObjects::kKinds; ++k)
    EXPECT_EQ(end.gl.count[k], warm.gl.count[k])
        << tools::GlObjects::kindName(k) << " live over " << end.changes - warm.changes
        << " changes";
#ifdef KES_HEAP_OWNERS
  // Our own blocks in the same quiet state: the same up to a little slack (strings and
  // queues of another capacity). A leak of 1 KiB per change leaves a multiple of this
  // between the two points of the test command's run.
  const int64_t ours = end.ours() - warm.ours();
  const int64_t slack = 64 * 1024;
  EXPECT_LT(std::abs(ours), slack) << "our live heap changed by " << ours << " bytes over "
                                   << end.changes - warm.changes << " changes";
  // Where it changed, for the reader of a failure or of a long run.
  if (std::abs(ours) >= slack || quietEvery > 0) printHeapGrowth(16 * 1024);
  EXPECT_EQ(end.owners.untracked, 0);
  // The book sees each owner: fonts and strips are the plug-in's, textures the driver's.
  EXPECT_GT(warm.owners.bytes[kHeapPlugin], 1 << 20);
  EXPECT_GT(warm.owners.bytes[kHeapDriver], 1 << 20);
#endif
}

}  // namespace
}  // namespace kes::test
