// Rules shared by the Win32 and POSIX layers.
#include "runtime/ascii.h"
#include "runtime/platform.h"

namespace kes::platform {

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  const char last = a.back();
  // Either separator ends a folder on both systems, so "dir/" and "dir\" are joined without adding
  // another one.
  if (last == '\\' || last == '/') return a + b;
#ifdef _WIN32
  return a + '\\' + b;
#else
  return a + '/' + b;
#endif
}

std::vector<std::string> documentsCandidates(const std::string& known, const std::string& oneDrive,
                                             const std::string& home) {
  std::vector<std::string> raw;
  if (!known.empty()) raw.push_back(known);
  if (!oneDrive.empty()) raw.push_back(joinPath(oneDrive, "Documents"));
  // The home candidate is always appended, so the result is never empty and index 0 always gives a
  // path.
  raw.push_back(joinPath(home, "Documents"));

  std::vector<std::string> kept;
  for (auto& candidate : raw) {
    bool seen = false;
    // The comparison ignores ASCII case, so the first spelling of a folder is the one kept.
    for (const auto& k : kept) seen = seen || asciiEqualsIgnoreCase(k, candidate);
    if (!seen) kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace kes::platform
