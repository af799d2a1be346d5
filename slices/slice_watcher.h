// kes::SliceWatcher keeps the host's slice configurations current while it runs: about
// once a second the worker looks at the files, re-reads only those that changed and
// publishes immutable sets. The render thread only picks a set and selects slices.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "slices/slice_set.h"

namespace kes {

class SliceWatcher {
 public:
  // The process-wide watcher, created on first use; never destroyed.
  static SliceWatcher& instance();

  SliceWatcher();
  SliceWatcher(const SliceWatcher&) = delete;
  SliceWatcher& operator=(const SliceWatcher&) = delete;

  // Once per frame on the render thread: posts a rescan when one is due and none is
  // running; otherwise one clock read and a comparison.
  void tick();
  // The same with the time given, for callers that read the clock already.
  void tick(double now);

  // The rescan itself, all at once on the calling thread. The worker runs it in steps
  // of bounded work, each posted behind whatever was posted meanwhile.
  void scan();

  // The set named by the "Setup" text: "auto" or empty for the newest, "live" for the
  // configuration in use, otherwise a set name; the newest when nothing matches.
  // Null when there is no set at all.
  std::shared_ptr<const SliceSet> pickSet(std::string_view setup) const;

  // Published sets, newest file first.
  std::vector<std::shared_ptr<const SliceSet>> sets() const;
  // Whether a scan is posted or running.
  bool busy() const;

 private:
  // What the scan job shares with the watcher; the job holds its own reference.
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<const SliceSet>> sets;
    std::vector<SliceFileStamp> stamps;  // written only by the scan job
    std::atomic<bool> busy{false};
  };
  class Rescan;
  static void runRescan(std::shared_ptr<State> state, std::shared_ptr<Rescan> rescan);

  std::shared_ptr<State> state_;
  std::atomic<bool> rescanNow_{true};
  // Every instance ticks, and hosts may draw layers on more than one thread.
  std::atomic<double> lastScan_{-1e9};
};

// Slices of `set` chosen by the "Slices" text, in set order, each once: numbers and
// ranges ("1-3, 7"), wildcard patterns over "name", "screen/name" and "screen", or
// everything for an empty text, "*", "all", "tat ca" or "tất cả".
std::vector<const Slice*> selectSlices(const SliceSet& set, std::string_view text);

// Whole-text wildcard match over bytes: "?" one byte, "*" any run.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace kes
