#include "slices/slice_watcher.h"

#include <algorithm>
#include <unordered_map>

#include "runtime/ascii.h"
#include "runtime/clock.h"
#include "runtime/platform.h"
#include "runtime/worker.h"
#include "slices/slice_geometry.h"

namespace kes {
namespace {

constexpr double kScanInterval = 1.0;

// Worker time one step of a rescan may take before the jobs posted meanwhile get their
// turn, in units of slice geometry (a corner or point looked at, some nanoseconds) and
// file bytes read: tens of milliseconds.
constexpr uint64_t kStepWork = uint64_t(1) << 21;

std::shared_ptr<SliceSet> readShapesFile(const std::string& path, std::vector<uint8_t>& bytes) {
  if (!platform::readFile(path, bytes, kMaxSliceFileBytes)) return nullptr;
  auto set = std::make_shared<SliceSet>();
  readSliceShapes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), *set);
  return set;
}

// A new set for one configuration file, without its slices' geometry yet, or null when
// it gives no slice. `failed` is set when the file could not be read or its XML not
// parsed (a save may be under way). `work` grows by the bytes read.
std::shared_ptr<SliceSet> loadShapes(const SliceFileStamp& stamp, std::vector<uint8_t>& bytes, bool& failed,
                                     uint64_t& work) {
  if (!platform::readFile(stamp.path, bytes, kMaxSliceFileBytes)) {
    failed = true;
    return nullptr;
  }
  work += bytes.size();
  auto set = std::make_shared<SliceSet>();
  set->path = stamp.path;
  set->name = sliceSetName(stamp.path);
  set->isLive = isLiveSlicePath(stamp.path);
  set->modified = stamp.modified;
  set->modifiedNs = stamp.modifiedNs;
  set->fileSize = stamp.size;
  if (!readSliceShapes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), *set)) {
    failed = true;
    return nullptr;
  }

  // Newer hosts keep only the name of the preset in use in the live file; the live
  // set is that preset's content under the live file's identity.
  if (set->slices.empty() && set->isLive && !set->presetFile.empty()) {
    const std::string presetPath = livePresetPath(stamp.path, set->presetFile);
    int64_t modified = 0, modifiedNs = 0;
    uint64_t size = 0;
    // The time is taken before the read, so a save in between shows as a change later.
    if (!presetPath.empty() && platform::statFile(presetPath, modified, size, &modifiedNs)) {
      if (auto preset = readShapesFile(presetPath, bytes)) {
        work += bytes.size();
        set->compositionWidth = preset->compositionWidth;
        set->compositionHeight = preset->compositionHeight;
        set->slices = std::move(preset->slices);
        set->sourcePath = presetPath;
        set->sourceModified = modified;
        set->sourceModifiedNs = modifiedNs;
        set->sourceSize = size;
        set->contentHash.store(preset->contentHash.load(std::memory_order_acquire),
                               std::memory_order_release);
      }
    }
  }
  if (set->slices.empty()) return nullptr;
  return set;
}

// Whether the preset behind a live set is still the version it was read from.
bool sourceCurrent(const SliceSet& set, const std::vector<SliceFileStamp>& found) {
  if (set.sourcePath.empty()) return true;
  for (const SliceFileStamp& s : found)
    if (s.path == set.sourcePath) return s.modifiedNs == set.sourceModifiedNs && s.size == set.sourceSize;
  int64_t modified = 0, modifiedNs = 0;
  uint64_t size = 0;
  return platform::statFile(set.sourcePath, modified, size, &modifiedNs) &&
         modifiedNs == set.sourceModifiedNs && size == set.sourceSize;
}

bool isRangeToken(std::string_view token) {
  for (char c : token)
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '-')) return false;
  return true;
}

// strtol's reading of a leading integer, saturated well inside 64 bits.
int64_t leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t(1) << 40);
  return negative ? -v : v;
}

}  // namespace

// One rescan, in steps: list the files, read the changed ones, make their slices'
// geometry, publish. Nothing is published before the last step, so a step may stop
// anywhere and the next one goes on from there.
class SliceWatcher::Rescan {
 public:
  // True when the rescan is over; false when about `budget` units of work are spent.
  bool step(State& state, uint64_t budget) {
    uint64_t work = 0;
    if (!listed_) {
      listed_ = true;
      found_ = listSliceFiles();
      if (found_ == state.stamps) return true;
      std::vector<std::shared_ptr<const SliceSet>> previous;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        previous = state.sets;
      }
      for (auto& set : previous) byPath_.emplace(set->path, set);
    }
    for (;;) {
      if (building_) {
        if (!buildGeometry(budget, work)) return false;
        kept_.push_back(std::move(building_));
        building_ = nullptr;
        continue;
      }
      if (next_ == found_.size()) break;
      if (work >= budget) return false;
      const SliceFileStamp& stamp = found_[next_++];
      const auto it = byPath_.find(stamp.path);
      if (it != byPath_.end() && it->second->modifiedNs == stamp.modifiedNs &&
          it->second->fileSize == stamp.size && sourceCurrent(*it->second, found_)) {
        kept_.push_back(it->second);
        continue;
      }
      building_ = loadShapes(stamp, bytes_, failed_, work);
      slice_ = 0;
    }
    // A file that could not be read is tried again next time, even if its stamp stays.
    if (failed_) found_.clear();
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const auto& a, const auto& b) { return a->modified > b->modified; });

    std::lock_guard<std::mutex> lock(state.mutex);
    state.sets.swap(kept_);
    state.stamps.swap(found_);
    // The replaced sets are released with this object, after the unlock.
    return true;
  }

 private:
  // Goes on with the geometry of the set being built; true when it is complete.
  bool buildGeometry(uint64_t budget, uint64_t& work) {
    std::vector<Slice>& slices = building_->slices;
    while (slice_ < slices.size()) {
      if (work >= budget) return false;
      if (!fillSliceGeometry(slices[slice_], clipping_, budget - work, work)) return false;
      ++slice_;
    }
    return true;
  }

  bool listed_ = false;
  std::vector<SliceFileStamp> found_;
  std::unordered_map<std::string, std::shared_ptr<const SliceSet>> byPath_;
  size_t next_ = 0;  // the next stamp of found_ to look at
  std::vector<std::shared_ptr<const SliceSet>> kept_;
  std::shared_ptr<SliceSet> building_;  // read, its geometry under way
  size_t slice_ = 0;                    // its next slice without geometry
  std::unique_ptr<EarClipping> clipping_;
  bool failed_ = false;
  std::vector<uint8_t> bytes_;
};

SliceWatcher& SliceWatcher::instance() {
  static SliceWatcher* watcher = new SliceWatcher();
  return *watcher;
}

SliceWatcher::SliceWatcher() : state_(std::make_shared<State>()) {}

void SliceWatcher::tick() { tick(nowSeconds()); }

void SliceWatcher::tick(double now) {
  if (!rescanNow_.load(std::memory_order_relaxed) &&
      now - lastScan_.load(std::memory_order_relaxed) < kScanInterval)
    return;
  if (state_->busy.exchange(true, std::memory_order_acq_rel)) return;
  lastScan_.store(now, std::memory_order_relaxed);
  rescanNow_.store(false, std::memory_order_relaxed);
  runRescan(state_, std::make_shared<Rescan>());
}

void SliceWatcher::runRescan(std::shared_ptr<State> state, std::shared_ptr<Rescan> rescan) {
  Worker::instance().post([state = std::move(state), rescan = std::move(rescan)] {
    if (!rescan->step(*state, kStepWork)) {
      // The rest goes behind whatever was posted meanwhile.
      runRescan(state, rescan);
      return;
    }
    state->busy.store(false, std::memory_order_release);
  });
}

void SliceWatcher::scan() { Rescan().step(*state_, UINT64_MAX); }

std::shared_ptr<const SliceSet> SliceWatcher::pickSet(std::string_view setup) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto& sets = state_->sets;
  if (sets.empty()) return nullptr;
  // Lower-casing leaves the blank bytes alone, so trimming first is the same.
  const std::string_view key = trimView(setup);
  if (key.empty() || asciiEqualsIgnoreCase(key, "auto")) return sets.front();
  const bool live = asciiEqualsIgnoreCase(key, "live");
  for (const auto& set : sets) {
    if ((live && set->isLive) || asciiEqualsIgnoreCase(set->name, key)) return set;
  }
  return sets.front();
}

std::vector<std::shared_ptr<const SliceSet>> SliceWatcher::sets() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->sets;
}

bool SliceWatcher::busy() const { return state_->busy.load(std::memory_order_acquire); }

std::vector<const Slice*> selectSlices(const SliceSet& set, std::string_view text) {
  const std::string key = trim(asciiLower(text));
  std::vector<const Slice*> out;
  const size_t count = set.slices.size();
  if (key.empty() || key == "*" || key == "all" || key == "tat ca" || key == "t\xe1\xba\xa5t c\xe1\xba\xa3") {
    for (const Slice& s : set.slices) out.push_back(&s);
    return out;
  }

  std::vector<char> chosen(count, 0);
  std::vector<std::string> names, fullNames, screens;  // lower-cased, made on first use
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find(',', start);
    if (end == std::string::npos) end = key.size();
    const std::string_view token = trimView(std::string_view(key).substr(start, end - start));
    start = end + 1;
    if (token.empty()) continue;

    if (isRangeToken(token)) {
      int64_t a = leadingInteger(token);
      int64_t b = a;
      const size_t dash = token.find('-', 1);
      if (dash != std::string_view::npos) {
        b = leadingInteger(token.substr(dash + 1));
        if (b < a) std::swap(a, b);
      }
      const int64_t last = std::min<int64_t>(b, static_cast<int64_t>(count));
      for (int64_t i = std::max<int64_t>(a, 1); i <= last; ++i) chosen[static_cast<size_t>(i - 1)] = 1;
      continue;
    }

    if (names.empty()) {
      for (const Slice& s : set.slices) {
        names.push_back(asciiLower(s.name));
        screens.push_back(asciiLower(s.screenName));
        fullNames.push_back(screens.back() + "/" + names.back());
      }
    }
    for (size_t j = 0; j < count; ++j) {
      if (globMatch(token, names[j]) || globMatch(token, fullNames[j]) || globMatch(token, screens[j]))
        chosen[j] = 1;
    }
  }
  for (size_t j = 0; j < count; ++j)
    if (chosen[j]) out.push_back(&set.slices[j]);
  return out;
}

bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kes
