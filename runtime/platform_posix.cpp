// POSIX side of kes::platform, so the product code runs natively for tests and the
// preview tool. Same contracts as the Win32 layer; XDG conventions stand in for the
// Windows known folders.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "runtime/platform.h"

namespace kes::platform {
namespace {

// Closes the descriptor on every path out.
struct Fd {
  // A negative value means there is no descriptor. A failed open stores -1, which the destructor
  // skips, and copying is deleted so each descriptor is closed once.
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// envVar returns empty for an unset variable and an empty one alike, so both take the fallback;
// HOME="" gives "/".
std::string envOr(const char* name, const std::string& fallback) {
  std::string v = envVar(name);
  return v.empty() ? fallback : v;
}

// Reads until `count` bytes arrived, end of file or an error; returns the bytes read
// or -1 on error.
ssize_t readFully(int fd, uint8_t* dst, size_t count) {
  size_t got = 0;
  while (got < count) {
    // Each request is capped at 1 GiB, a count that ssize_t can report even where it is 32 bits
    // wide.
    const size_t ask = std::min<size_t>(count - got, size_t(1) << 30);
    const ssize_t n = ::read(fd, dst + got, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file: the shorter count is returned, not an error.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// ".<process>-<thread>-<count>.tmp": unique among the writers alive at one time.
std::string uniqueSuffix() {
  // This counter is shared by every thread. Relaxed order suffices because only distinct values
  // matter, not their sequence.
  static std::atomic<uint32_t> count{0};
  const auto thread = std::hash<std::thread::id>()(std::this_thread::get_id());
  char buf[80];
  // 80 bytes hold the longest form: about 20 digits of process id, 16 hex digits of thread hash
  // and 10 digits of count.
  std::snprintf(buf, sizeof buf, ".%ld-%zx-%u.tmp", static_cast<long>(::getpid()), thread,
                count.fetch_add(1, std::memory_order_relaxed));
  return buf;
}

}  // namespace

std::string envVar(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

std::string knownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData:
      // With HOME unset, the fallback becomes "/.config".
      return envOr("XDG_CONFIG_HOME", joinPath(homeDir(), ".config"));
    case KnownFolder::Documents:
      // This is read from the environment only. When it is unset, documentsCandidates drops it and
      // $HOME/Documents remains.
      return envVar("XDG_DOCUMENTS_DIR");
  }
  return {};
}

bool pinOwnModule() {
  Dl_info info{};
  // dladdr names the file that holds this very function.
  if (!dladdr(reinterpret_cast<void*>(&pinOwnModule), &info) || !info.dli_fname) return false;
  // A reference that is never dropped, on an object now marked as never unloaded.
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

bool insideWindowsDll() { return false; }

std::string homeDir() { return envOr("HOME", "/"); }

std::string roamingAppData() { return knownFolder(KnownFolder::RoamingAppData); }

std::string documentsDir(int index) {
  // There is no OneDrive here, so the list holds at most the XDG folder and $HOME/Documents.
  const auto list = documentsCandidates(knownFolder(KnownFolder::Documents), "", homeDir());
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return {};
  return list[static_cast<size_t>(index)];
}

std::vector<std::string> fontDirs() {
  std::vector<std::string> dirs;
  const std::string dataDirs = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  size_t start = 0;
  // The <= lets the piece after the last colon be taken. For "/a:" this yields /a/fonts; then
  // start 3 meets size 3, the empty piece adds nothing, and start 4 ends the loop.
  while (start <= dataDirs.size()) {
    size_t end = dataDirs.find(':', start);
    if (end == std::string::npos) end = dataDirs.size();
    if (end > start) dirs.push_back(joinPath(dataDirs.substr(start, end - start), "fonts"));
    start = end + 1;
  }
  dirs.push_back(joinPath(envOr("XDG_DATA_HOME", joinPath(homeDir(), ".local/share")), "fonts"));
  return dirs;
}

int64_t nanoseconds(const struct stat& st) {
  // Combines the seconds and nanoseconds of st_mtim; int64 nanoseconds span about 292 years either
  // side of 1970.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
}

bool statFile(const std::string& path, int64_t& modified, uint64_t& size, int64_t* modifiedNs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  modified = static_cast<int64_t>(st.st_mtime);
  if (modifiedNs) *modifiedNs = nanoseconds(st);
  size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

bool makeDirs(const std::string& path) {
  // Every prefix that ends at a separator, then the whole path; failures are expected
  // for folders that exist already.
  for (size_t i = 1; i <= path.size(); ++i) {
    // Starting at 1 skips the empty prefix of an absolute path, so "/a/b" tries "/a", then "/a/b".
    // The process umask still reduces the mode.
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  }
  struct stat st {};
  // Only stat judges the outcome, so a folder that already existed gives true and a file at the
  // path gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
  // A temporary of this writer alone beside the file, then one rename: writers in other
  // processes, threads or copies of this library never share one.
  int fd = -1;
  std::string temporary;
  // O_EXCL fails when the name exists. Each retry takes a fresh count in the suffix, for up to 8
  // tries.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = path + uniqueSuffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Any other failure, such as a missing folder or no permission, gives up at once.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it counts as a failure.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync and close run even after a failed write, so the descriptor is always released; a failure
  // of either also blocks the rename.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // The temporary lies in the target's own folder, so rename replaces the target in one step; on
  // failure the target is untouched and the temporary is removed.
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::vector<DirEntry> listDir(const std::string& folder) {
  std::vector<DirEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder. When stat fails, the
    // entry keeps its name and zero fields.
    if (::stat(joinPath(folder, entry.name).c_str(), &st) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.modified = static_cast<int64_t>(st.st_mtime);
      entry.modifiedNs = nanoseconds(st);
      entry.size = entry.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
  out.clear();
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st {};
  // fstat checks the descriptor already open, so the limit applies to the file actually read.
  // Folders, pipes and devices are refused, and an oversized file is never allocated.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > maxBytes)
    return false;
  const size_t size = static_cast<size_t>(st.st_size);
  out.resize(size);
  const ssize_t got = readFully(f.fd, out.data(), size);
  // A file that shrinks during the read gives false, and out keeps the size that stat reported.
  return got >= 0 && static_cast<size_t>(got) == size;
}

bool readFileRange(const std::string& path, uint64_t offset, uint32_t count,
                   std::vector<uint8_t>& out) {
  out.clear();
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  // An offset past the end passes here; the read then yields 0 bytes, so out ends empty and the
  // result is false.
  if (::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  out.resize(count);
  const ssize_t got = readFully(f.fd, out.data(), count);
  if (got < 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(got));
  return static_cast<size_t>(got) == count;
}

void preferLargePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = 2u * 1024u * 1024u;
  // begin rounds up and end rounds down to 2 MiB, so only whole aligned blocks are advised. Data
  // at 0x1001000 with 6 MiB gives 0x1200000 to 0x1600000, which is 4 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace kes::platform
