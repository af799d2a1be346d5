// Win32 side of kes::platform: the layer the shipped plug-ins use. Paths cross the
// boundary as UTF-8 and are converted to UTF-16 at every system call.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runtime/platform.h"

namespace kes::platform {
namespace {

// CreateFileW reports failure as INVALID_HANDLE_VALUE rather than null, so that is the value
// treated as no handle. Copying is deleted so each handle closes once.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Full sharing so the host can keep writing or replacing its own files while we read.
HANDLE openShared(const std::string& path) {
  return CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int64_t unixSeconds(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // There are 10,000,000 ticks per second, and 11644473600 is the number of seconds from 1601 to
  // 1970.
  return static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
}

// 100 ns ticks since 1601 as nanoseconds since 1970.
int64_t unixNanoseconds(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The same offset in 100 ns ticks is subtracted before scaling; int64 nanoseconds reach until
  // about the year 2262.
  return (static_cast<int64_t>(ticks) - 116444736000000000ll) * 100;
}

uint64_t joinSize(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// ".<process>-<thread>-<count>.tmp": unique among the writers alive at one time.
std::string uniqueSuffix() {
  static std::atomic<uint32_t> count{0};
  char buf[48];
  // 48 bytes hold three 32-bit decimals of up to 10 digits each, plus the dots, dashes and ".tmp".
  std::snprintf(buf, sizeof buf, ".%lu-%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(GetCurrentThreadId()),
                count.fetch_add(1, std::memory_order_relaxed));
  return buf;
}

}  // namespace

std::string utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  // The first call measures and the second fills. The length is passed explicitly, so no
  // terminator is counted and none lands in the result.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring wideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string envVar(const std::string& name) {
  const std::wstring wname = wideFromUtf8(name);
  // Asked with no buffer, the call returns the size including the terminator; when filled, it
  // returns the length without it. got >= need means the value grew between the two calls, which
  // is answered with empty.
  const DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (need == 0) return {};
  std::wstring buf(need, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), need);
  if (got == 0 || got >= need) return {};
  buf.resize(got);
  return utf8FromWide(buf);
}

std::string knownFolder(KnownFolder folder) {
  const KNOWNFOLDERID& id =
      folder == KnownFolder::Documents ? FOLDERID_Documents : FOLDERID_RoamingAppData;
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::string path;
  if (SUCCEEDED(hr) && raw) path = utf8FromWide(raw);
  // The buffer is freed whenever one was returned, whether the call succeeded or not.
  if (raw) CoTaskMemFree(raw);
  return path;
}

bool pinOwnModule() {
  HMODULE module = nullptr;
  // FROM_ADDRESS finds the module that holds this function. PIN keeps it loaded until the process
  // ends, whatever FreeLibrary calls follow.
  return GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
             reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&pinOwnModule)), &module) != 0;
}

bool insideWindowsDll() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&insideWindowsDll)), &module))
    return false;
  return module != GetModuleHandleW(nullptr);
}

std::string homeDir() {
  std::string home = envVar("USERPROFILE");
  // With USERPROFILE unset, the result falls back to "C:\".
  return home.empty() ? std::string("C:\\") : home;
}

std::string roamingAppData() {
  std::string dir = knownFolder(KnownFolder::RoamingAppData);
  return dir.empty() ? envVar("APPDATA") : dir;
}

std::string documentsDir(int index) {
  // There are up to three candidates: the known Documents folder, OneDrive\Documents and
  // %USERPROFILE%\Documents, with duplicates dropped ignoring case.
  const auto list =
      documentsCandidates(knownFolder(KnownFolder::Documents), envVar("OneDrive"), homeDir());
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return {};
  return list[static_cast<size_t>(index)];
}

std::vector<std::string> fontDirs() {
  std::vector<std::string> dirs;
  std::wstring windows(MAX_PATH, L'\0');
  // On success the result is the length without the terminator; when the buffer is too small, it
  // is the size needed including the terminator.
  UINT n = GetWindowsDirectoryW(windows.data(), MAX_PATH);
  if (n >= MAX_PATH) {
    // Longer than MAX_PATH: the call answered with the size it needs (terminator included).
    windows.assign(n, L'\0');
    n = GetWindowsDirectoryW(windows.data(), n);
    // If the buffer is still too small because the path changed between calls, n becomes 0 and the
    // fixed folder below is used.
    if (n >= windows.size()) n = 0;
  }
  if (n == 0) {
    dirs.push_back("C:\\Windows\\Fonts");
  } else {
    // Cuts the unused tail of zeros, so the UTF-8 conversion carries none of them.
    windows.resize(n);
    dirs.push_back(joinPath(utf8FromWide(windows), "Fonts"));
  }
  const std::string local = envVar("LOCALAPPDATA");
  if (!local.empty()) dirs.push_back(joinPath(local, "Microsoft\\Windows\\Fonts"));
  return dirs;
}

bool statFile(const std::string& path, int64_t& modified, uint64_t& size, int64_t* modifiedNs) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wideFromUtf8(path).c_str(), GetFileExInfoStandard, &data))
    return false;
  modified = unixSeconds(data.ftLastWriteTime);
  if (modifiedNs) *modifiedNs = unixNanoseconds(data.ftLastWriteTime);
  size = joinSize(data.nFileSizeHigh, data.nFileSizeLow);
  return true;
}

bool makeDirs(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  const size_t n = wide.size();
  // Positions below 3 are a drive prefix such as "C:\", which cannot be created.
  if (n >= 3) {
    // For "C:\a\b", this creates "C:\a" at i = 4 and then the whole path at i = 6. Failures on
    // existing folders are ignored, and the attribute test below decides the result.
    for (size_t i = 3; i <= n; ++i) {
      if (i == n || wide[i] == L'\\' || wide[i] == L'/')
        CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    }
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
  // A temporary of this writer alone beside the file, then one replacing move: writers in
  // other processes, threads or copies of this library never share one.
  std::wstring temporary;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = wideFromUtf8(path + uniqueSuffix());
    // Share mode 0 keeps anyone else from opening the temporary while it is being written.
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a name clash, which retries with a fresh count.
    h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // WriteFile takes a DWORD count, so each request is capped at 1 GiB.
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, size_t(1) << 30));
    DWORD written = 0;
    // A call that writes nothing counts as a failure, which ends the loop instead of letting it
    // spin.
    ok = WriteFile(h, bytes.data() + done, ask, &written, nullptr) && written > 0;
    done += written;
  }
  // Flush and close run even after a failed write, so the handle is always released, and the
  // contents reach the disk before the move.
  ok = FlushFileBuffers(h) && ok;
  ok = CloseHandle(h) && ok;
  const std::wstring target = wideFromUtf8(path);
  // Another writer's move of the same moment can hold the target briefly.
  for (int attempt = 0; ok && attempt < 20; ++attempt) {
    if (MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    // Only access-denied and sharing-violation errors are retried, each after a 1 ms sleep and up
    // to 20 times; any other error ends the loop at once.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(1);
  }
  // Reached on every failure after the temporary was created; the target keeps its old content.
  DeleteFileW(temporary.c_str());
  return false;
}

std::vector<DirEntry> listDir(const std::string& folder) {
  std::vector<DirEntry> entries;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(wideFromUtf8(joinPath(folder, "*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    // Inside a do-while, continue jumps to the condition, so FindNextFileW still advances. This
    // skips "." and "..", along with every other dot name.
    if (data.cFileName[0] == L'.') continue;
    DirEntry e;
    e.name = utf8FromWide(data.cFileName);
    e.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Times and size come from the find data itself, with no second query per entry.
    e.modified = unixSeconds(data.ftLastWriteTime);
    e.modifiedNs = unixNanoseconds(data.ftLastWriteTime);
    e.size = joinSize(data.nFileSizeHigh, data.nFileSizeLow);
    entries.push_back(std::move(e));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
  out.clear();
  Handle f(openShared(path));
  if (!f.ok()) return false;
  LARGE_INTEGER size{};
  // The size is read from the open handle. Sharing lets a writer change the file meanwhile, and a
  // short read then gives false.
  if (!GetFileSizeEx(f.h, &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > maxBytes)
    return false;
  const size_t total = static_cast<size_t>(size.QuadPart);
  out.resize(total);
  size_t got = 0;
  while (got < total) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(total - got, size_t(1) << 30));
    DWORD n = 0;
    // A successful read of 0 bytes means end of file and stops the loop.
    if (!ReadFile(f.h, out.data() + got, ask, &n, nullptr) || n == 0) break;
    got += n;
  }
  return got == total;
}

bool readFileRange(const std::string& path, uint64_t offset, uint32_t count,
                   std::vector<uint8_t>& out) {
  out.clear();
  Handle f(openShared(path));
  if (!f.ok()) return false;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN)) return false;
  out.resize(count);
  DWORD n = 0;
  // A single ReadFile with no retry: a short read keeps the bytes it got and returns false, and an
  // offset past the end gives empty and false.
  if (!ReadFile(f.h, out.data(), count, &n, nullptr)) {
    out.clear();
    return false;
  }
  out.resize(n);
  return n == count;
}

// Large pages on Windows need a privilege that a plug-in in a host does not hold.
void preferLargePages(void*, size_t) {}

}  // namespace kes::platform
