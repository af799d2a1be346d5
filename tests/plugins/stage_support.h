// What a long run on stage needs besides the test host: the process's memory, the CPU
// time of the calling thread, a fake Documents folder for slice configurations, and the
// pictures and texts a VJ throws at the plug-ins.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kes::test {

struct Memory {
  double heapMiB = 0;      // bytes the allocator has handed out and not got back
  double residentMiB = 0;  // resident set (working set on Windows)
};
Memory memoryNow();

// CPU seconds the calling thread has used (not wall-clock time).
double threadCpuSeconds();

// Folders the plug-ins read and write, made inside `root`: slice configurations where
// the host keeps them, and (POSIX) the font catalogue cache. Must be called before a
// plug-in library is loaded, so its first slice scan already looks there.
class FakeUserFolders {
 public:
  explicit FakeUserFolders(const TempDir& root);
  // Where the host keeps its Advanced Output presets.
  const std::string& presets() const { return presets_; }

 private:
  std::string presets_;
};

// Picture files of every kind the "Image" parameter may name: good, animated, broken,
// missing, huge, and one that claims to be huge.
struct PictureSet {
  explicit PictureSet(const TempDir& dir);
  std::string good, animated, broken, missing, huge, bomb, jpeg;
  std::vector<std::string> all() const { return {good, animated, broken, missing, huge, bomb, jpeg, ""}; }
};

// Texts a user types or pastes: empty, plain, very long, invalid UTF-8, stacked
// combining marks, scripts the font may lack.
std::vector<std::string> stageTexts();

// A slice configuration of `count` slices at random places (some empty or outside).
std::string randomSliceFile(uint32_t seed, int count);

}  // namespace kes::test
