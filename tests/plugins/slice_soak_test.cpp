// Both plug-ins in "Each Slice" through a long run of changes while the host's output
// setup is saved over and over: real host files one after another, a concave polygon
// setup of our own, a save cut short, the file deleted. Every frame, every pixel of ink
// must lie inside the slices the instance selected, in one of the setups it may still be
// using: the newest written, or an older one until a frame shows the newer has arrived.
//
// The oracle is independent of the drawing: each slice's outline (as the reader gives it)
// is filled pixel by pixel with an even-odd test, plus a rim of 1.5 pixels for
// anti-aliased edges.
//
// The test command runs 10 saves; longer runs by hand:
//   KES_SLICE_SOAK_SAVES=200 KES_SLICE_SOAK_SEED=9 plugins_slice_soak_test
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/platform.h"
#include "slices/slice_set.h"
#include "tests/plugins/stage_support.h"
#include "tests/slices/slice_xml.h"
#include "tests/support/gl_context.h"
#include "tools/ffgl_host.h"

namespace kes::test {
namespace {

using tools::FfglHost;
using tools::Picture;

int envInt(const char* name, int fallback) {
  const std::string v = platform::envVar(name);
  return v.empty() ? fallback : std::atoi(v.c_str());
}

std::string fixture(const std::string& name) { return test::hostFixture(KES_SOURCE_DIR, name); }

// A setup of our own with notches: two concave polygons and a plain slice.
std::string concaveSetup() {
  const Pts l = {{100, 100}, {900, 100}, {900, 900}, {700, 900}, {700, 300}, {300, 300}, {300, 900}, {100, 900}};
  const Pts star = {{1400, 100}, {1480, 400}, {1800, 420}, {1530, 600}, {1650, 950},
                    {1400, 720}, {1150, 950}, {1270, 600}, {1000, 420}, {1320, 400}};
  return file(screen("Screen 1", polygon("Arch", rect(100, 100, 900, 900), l) +
                                     polygon("Star", rect(1000, 100, 1800, 950), star) +
                                     slice("Strip", rect(950, 980, 1900, 1060))));
}

// What an instance may draw into: a pixel is allowed when `near` holds; `core` is the
// inside proper. An empty picture means the whole output.
struct Mask {
  bool whole = false;
  std::vector<uint8_t> core, near;
};

// Selections and the slice numbers they choose (numbers count from 1, in set order).
struct Selection {
  const char* text;
  std::vector<int> numbers;  // empty: every slice
};
const Selection kSelections[] = {
    {"all", {}}, {"1", {1}},         {"2", {2}},         {"5", {5}},
    {"2-3", {2, 3}}, {"3-1", {1, 2, 3}}, {"1, 4", {1, 4}}, {"99", {99}}};

double segmentDistance(double px, double py, SlicePoint a, SlicePoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = dx * dx + dy * dy;
  double t = len > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

Mask makeMask(const SliceSet* set, const Selection& selection, int w, int h) {
  Mask m;
  std::vector<const Slice*> chosen;
  if (set)
    for (const Slice& s : set->slices)
      if (selection.numbers.empty() ||
          std::count(selection.numbers.begin(), selection.numbers.end(), s.number))
        chosen.push_back(&s);
  // No set, or a selection that matches nothing: the whole output.
  if (chosen.empty()) {
    m.whole = true;
    return m;
  }
  m.core.assign(size_t(w) * size_t(h), 0);
  m.near.assign(size_t(w) * size_t(h), 0);
  const double sx = w / set->compositionWidth, sy = h / set->compositionHeight;
  constexpr double kRim = 1.5;
  for (const Slice* s : chosen) {
    // In output pixels, rows from the top, as the composition is.
    std::vector<SlicePoint> pts;
    for (const SlicePoint& p : s->outline) pts.push_back({p.x * sx, p.y * sy});
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const SlicePoint& p : pts)
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    const int i0 = std::max(0, int(std::floor(x0 - kRim))), i1 = std::min(w - 1, int(std::ceil(x1 + kRim)));
    const int j0 = std::max(0, int(std::floor(y0 - kRim))), j1 = std::min(h - 1, int(std::ceil(y1 + kRim)));
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const double px = i + 0.5, py = j + 0.5;
        bool inside = false;
        double distance = 1e300;
        for (size_t k = 0, l = pts.size() - 1; k < pts.size(); l = k++) {
          const SlicePoint a = pts[k], b = pts[l];
          if ((a.y > py) != (b.y > py) && px < a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
          distance = std::min(distance, segmentDistance(px, py, a, b));
        }
        const size_t at = size_t(j) * size_t(w) + size_t(i);
        m.core[at] |= inside;
        m.near[at] |= inside || distance <= kRim;
      }
  }
  return m;
}

struct Deck {
  const char* path;
  bool effect;
  FfglHost host;
  int width = 160, height = 90;
  size_t selection = 0;
  // Setups the instance may still be drawing, oldest first; the last is the newest.
  std::vector<int> candidates;
};

// Under Wine every test shares one Documents folder: setups other tests left there would
// compete with ours for "auto".
void clearHostFolders(const std::string& presets) {
  namespace fs = std::filesystem;
  const fs::path arena = fs::u8path(presets).parent_path().parent_path();
  std::error_code ec;
  fs::remove_all(arena.parent_path() / "Resolume Avenue", ec);
  fs::remove_all(arena / "Preferences", ec);
  for (const auto& entry : fs::directory_iterator(fs::u8path(presets), ec)) fs::remove_all(entry.path(), ec);
}

class SliceSoak {
 public:
  SliceSoak(const TempDir& dir, uint32_t seed) : folders_(dir), rng_(seed) {
    clearHostFolders(folders_.presets());
    soakPath_ = platform::joinPath(folders_.presets(), "soak.xml");
    // A setup saved long ago: what "auto" falls back on when the newest file is gone.
    const std::string stable = platform::joinPath(folders_.presets(), "stable.xml");
    EXPECT_TRUE(platform::writeFileAtomic(stable, fixture("real-4.xml")));
    std::filesystem::last_write_time(std::filesystem::u8path(stable),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    stable_ = addVersion(fixture("real-4.xml"));
    for (const char* name : {"real-1.xml", "real-2.xml", "real-5.xml", "real-6.xml", "real-7.xml"})
      contents_.push_back(fixture(name));
    contents_.push_back(concaveSetup());

    decks_.emplace_back(new Deck{KES_WORDLOOP_FX, true, {}});
    decks_.emplace_back(new Deck{KES_WORDLOOP, false, {}});
    for (auto& d : decks_) {
      std::string error;
      EXPECT_TRUE(d->host.load(d->path, error)) << error;
      EXPECT_TRUE(d->host.instantiate(d->width, d->height, error)) << error;
      if (d->effect) {
        d->host.setInput(tools::testPattern(d->width, d->height));
        EXPECT_TRUE(d->host.setParam("Background", "Transparent", error)) << error;
      }
      for (const auto& [name, value] : {std::pair{"Area", "Each Slice"}, {"Setup", "auto"}, {"Slices", "all"},
                                        {"Text", "WMWMWMWM"}, {"Scale", "0.8"}, {"Repeat", "3"}})
        EXPECT_TRUE(d->host.setParam(name, value, error)) << error;
      d->candidates = {stable_};
    }
  }

  // Saves the setup once more: one of the contents, a cut save, or no file at all.
  void save() {
    int version = stable_;
    const uint32_t pick = rng_() % (contents_.size() + 2);
    if (pick < contents_.size()) {
      EXPECT_TRUE(platform::writeFileAtomic(soakPath_, contents_[pick]));
      version = addVersion(contents_[pick]);
      lastSave = "setup " + std::to_string(pick);
    } else if (pick == contents_.size()) {
      const std::string& c = contents_[rng_() % contents_.size()];
      const std::string cut = c.substr(0, c.size() / 2);
      EXPECT_TRUE(platform::writeFileAtomic(soakPath_, cut));
      version = addVersion(cut);
      lastSave = "a save cut short";
    } else {
      std::remove(soakPath_.c_str());
      lastSave = "the file deleted";
    }
    for (auto& d : decks_) {
      d->candidates.erase(std::remove(d->candidates.begin(), d->candidates.end(), version), d->candidates.end());
      d->candidates.push_back(version);
    }
  }

  // A change a VJ makes meanwhile, to one of the instances.
  void change() {
    Deck& d = *decks_[rng_() % decks_.size()];
    std::string e;
    switch (rng_() % 6) {
      case 0:
        d.selection = rng_() % std::size(kSelections);
        d.host.setParam("Slices", kSelections[d.selection].text, e);
        break;
      case 1: {
        static const int sizes[][2] = {{160, 90}, {90, 160}, {200, 64}, {128, 128}};
        const auto& s = sizes[rng_() % std::size(sizes)];
        d.width = s[0], d.height = s[1];
        EXPECT_TRUE(d.host.resize(d.width, d.height));
        if (d.effect) d.host.setInput(tools::testPattern(d.width, d.height));
        break;
      }
      case 2: d.host.setFloat(uint32_t(d.host.findParam("Rotation")), float(int(rng_() % 360) - 180)); break;
      case 3: d.host.setFloat(uint32_t(d.host.findParam("Direction")), float(rng_() % 6)); break;
      case 4: d.host.setFloat(uint32_t(d.host.findParam("Speed")), float(rng_() % 40) / 4); break;
      case 5: d.host.setFloat(uint32_t(d.host.findParam("Content Spin")), float(int(rng_() % 720) - 360)); break;
    }
  }

  // One frame of each instance; false on a pixel outside every candidate's slices.
  bool frame() {
    for (auto& dp : decks_) {
      Deck& d = *dp;
      Picture out;
      std::string error;
      if (!d.host.renderFrame(out, error) || !d.host.stateFaults().empty()) {
        ADD_FAILURE() << d.path << ": " << error
                      << (d.host.stateFaults().empty() ? "" : d.host.stateFaults().back());
        return false;
      }
      ++frames;
      const int w = out.width, h = out.height;
      std::vector<const Mask*> masks;
      for (int v : d.candidates) masks.push_back(&mask(v, d.selection, w, h));
      int outside = 0, firstX = -1, firstY = -1;
      bool inNewest = true, onlyNewest = false;
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          const size_t at = size_t(j) * size_t(w) + size_t(i);
          if (out.rgba[at * 4 + 3] <= 8) continue;
          ++inked;
          bool allowed = false;
          for (const Mask* m : masks) allowed = allowed || m->whole || m->near[at];
          if (!allowed && outside++ == 0) firstX = i, firstY = j;
          const Mask& newest = *masks.back();
          inNewest = inNewest && (newest.whole || newest.near[at]);
          bool elsewhere = false;
          for (size_t k = 0; k + 1 < masks.size(); ++k) elsewhere = elsewhere || masks[k]->whole || masks[k]->near[at];
          onlyNewest = onlyNewest || ((newest.whole || newest.core[at]) && !elsewhere);
        }
      if (outside > 0) {
        ADD_FAILURE() << d.path << ": " << outside << " pixels of ink outside the selected slices (\""
                      << kSelections[d.selection].text << "\", " << w << "x" << h << "), the first at (" << firstX
                      << ", " << firstY << ") from the top left; after " << lastSave << ", "
                      << d.candidates.size() << " setups possible";
        tools::writePng("slice_soak_fault.png", out);
        return false;
      }
      // Ink that only the newest setup explains: the older ones are gone for good.
      if (masks.size() > 1 && inNewest && onlyNewest) d.candidates.erase(d.candidates.begin(), d.candidates.end() - 1);
    }
    return true;
  }

  // After a quiet while the watcher has read the newest setup for certain: only it counts.
  void forgetOlderSetups() {
    for (auto& d : decks_) d->candidates.erase(d->candidates.begin(), d->candidates.end() - 1);
  }

  bool settled() const {
    for (const auto& d : decks_)
      if (d->candidates.size() > 1) return false;
    return true;
  }

  int frames = 0;
  long long inked = 0;
  std::string lastSave = "start";

 private:
  // The setup "auto" picks once the watcher has read `xml` as the newest file: its own
  // slices, or the old setup when it gives none.
  int addVersion(const std::string& xml) {
    const auto known = versionOf_.find(xml);
    if (known != versionOf_.end()) return known->second;
    auto set = std::make_unique<SliceSet>();
    int version = stable_;
    if (readSliceSet(xml, *set) && !set->slices.empty()) {
      versions_.push_back(std::move(set));
      version = int(versions_.size()) - 1;
    }
    versionOf_.emplace(xml, version);
    return version;
  }

  const Mask& mask(int version, size_t selection, int w, int h) {
    const std::string key = std::to_string(version) + "/" + std::to_string(selection) + "/" +
                            std::to_string(w) + "x" + std::to_string(h);
    auto it = masks_.find(key);
    if (it == masks_.end())
      it = masks_.emplace(key, makeMask(versions_[size_t(version)].get(), kSelections[selection], w, h)).first;
    return it->second;
  }

  FakeUserFolders folders_;
  std::mt19937 rng_;
  std::string soakPath_;
  int stable_ = 0;
  std::vector<std::string> contents_;
  std::vector<std::unique_ptr<SliceSet>> versions_;
  std::map<std::string, int> versionOf_;  // by file content
  std::map<std::string, Mask> masks_;
  std::vector<std::unique_ptr<Deck>> decks_;
};

TEST(SliceSoakTest, InkStaysInsideTheSelectedSlicesWhileTheSetupChanges) {
  KES_REQUIRE_GL();
  const int saves = envInt("KES_SLICE_SOAK_SAVES", 10);
  const uint32_t seed = uint32_t(envInt("KES_SLICE_SOAK_SEED", 20261214));
  TempDir dir;
  SliceSoak soak(dir, seed);
  ASSERT_FALSE(testing::Test::HasFailure());

  int unsettled = 0;
  for (int save = 0; save < saves; ++save) {
    soak.save();
    // Changes every few frames until each instance shows the new setup, or for a few
    // seconds at most: under some selections two setups give the same picture.
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    while (!(soak.settled() && frames >= 10) &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
      if (frames++ % 4 == 0) soak.change();
      ASSERT_TRUE(soak.frame()) << "save " << save << " (" << soak.lastSave << ")";
    }
    unsettled += !soak.settled();
  }
  // No save for a few seconds: from then on every frame must show the newest setup.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
       std::chrono::steady_clock::now() < until;)
    ASSERT_TRUE(soak.frame()) << "after the last save (" << soak.lastSave << ")";
  soak.forgetOlderSetups();
  for (int frames = 0; frames < 60; ++frames) {
    if (frames % 4 == 0) soak.change();
    ASSERT_TRUE(soak.frame()) << "a while after the last save (" << soak.lastSave << ")";
  }
  std::printf("slice soak: seed %u, %d saves, %d frames, %lld pixels of ink checked; %d saves never "
              "told apart\n",
              seed, saves, soak.frames, soak.inked, unsettled);
  EXPECT_GT(soak.inked, 0);
}

}  // namespace
}  // namespace kes::test
