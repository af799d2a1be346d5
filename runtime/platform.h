// kes::platform: paths, folders, files and environment. Everything above this layer
// speaks UTF-8 paths; only the implementation files (Win32 and POSIX) see the system's
// own strings. No operation throws for an I/O failure: failure is false or empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kes::platform {

struct DirEntry {
  std::string name;       // own name, no folder part
  bool isDirectory = false;
  int64_t modified = 0;   // last write, seconds since 1970-01-01 UTC
  uint64_t size = 0;      // bytes; 0 for folders
  // Last write at the file system's own resolution (100 ns steps on Windows), in
  // nanoseconds since 1970: two saves within one second differ here.
  int64_t modifiedNs = 0;
};

enum class KnownFolder { RoamingAppData, Documents };

#ifdef _WIN32
std::string utf8FromWide(const std::wstring& wide);
std::wstring wideFromUtf8(const std::string& utf8);
#endif

// Value of an environment variable; empty when unset or empty.
std::string envVar(const std::string& name);
// A system folder; empty when the system cannot say.
std::string knownFolder(KnownFolder folder);

// a + separator + b, unless a is empty or already ends with a separator.
std::string joinPath(const std::string& a, const std::string& b);
std::string homeDir();
std::string roamingAppData();
// Candidate Documents folders, index 0, 1, ... until the result is empty.
std::string documentsDir(int index);
// Folders that hold installed fonts, system-wide first, then the user's own.
std::vector<std::string> fontDirs();

// Last-write seconds and size of a file or folder, and the last write in nanoseconds
// (as DirEntry::modifiedNs) when asked; outputs untouched on failure.
bool statFile(const std::string& path, int64_t& modified, uint64_t& size,
              int64_t* modifiedNs = nullptr);
// Creates every missing folder of the path; true when it is a folder afterwards.
bool makeDirs(const std::string& path);
// Readers see either the old or the new content, never a partial file.
bool writeFileAtomic(const std::string& path, const std::string& bytes);
// Entries in system order; names that begin with "." are skipped.
std::vector<DirEntry> listDir(const std::string& folder);
// Whole file, refused without reading when larger than maxBytes.
bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes);
// True when exactly `count` bytes were read; `out` holds what was read.
bool readFileRange(const std::string& path, uint64_t offset, uint32_t count,
                   std::vector<uint8_t>& out);
// A hint for a fresh buffer of many MiB, given before it is first written: back it with
// large pages where the system offers them, so that touching it costs a few page faults
// instead of one per 4 KiB. Nothing happens where there are none.
void preferLargePages(void* data, size_t bytes);

// Keeps the library (or program) that holds this code mapped until the process ends,
// even when the host frees it; false when the system refuses.
bool pinOwnModule();
// Whether this code was linked into a Windows DLL (false in a program, and off Windows).
bool insideWindowsDll();

// Shared rule of both layers: the candidate list in order, later entries dropped when
// they equal an earlier one ignoring ASCII case.
std::vector<std::string> documentsCandidates(const std::string& known, const std::string& oneDrive,
                                             const std::string& home);

constexpr uint64_t kMiB = 1024ull * 1024ull;

}  // namespace kes::platform
