/*
 * Helpers that a long plug-in run needs, each standing alone. memoryNow reads the allocator's live
 * bytes and the resident set in the way each platform allows, and threadCpuSeconds reads the
 * calling thread's CPU clock. FakeUserFolders points the documents and config folders into a
 * temporary root, so it has to run before a plug-in library loads. PictureSet writes one picture
 * file of each kind, stageTexts builds awkward texts, and randomSliceFile builds a slice
 * configuration from a seed.
 */
#include "tests/plugins/stage_support.h"

#include <filesystem>
#include <random>

#include "runtime/platform.h"
#include "tests/image/picture_files.h"
#include "tests/slices/slice_xml.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#endif

#if defined(__SANITIZE_ADDRESS__)
// GCC marks a sanitizer build with this macro and Clang with __has_feature; either one switches
// the heap count below to the sanitizer's own count.
#define KES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KES_ASAN 1
#endif
#endif
#ifdef KES_ASAN
// The sanitizer runtime's own count; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kes::test {

Memory memoryNow() {
  constexpr double kMiB = 1024.0 * 1024.0;
  Memory m;
#ifdef _WIN32
  // Busy blocks of every heap of the process: the C runtime's malloc lives in one of them.
  HANDLE heaps[64];
  // The call returns the number of all heaps, which can be more than the array holds, so the loop
  // stops at 64.
  const DWORD n = GetProcessHeaps(64, heaps);
  uint64_t busy = 0;
  for (DWORD i = 0; i < n && i < 64; ++i) {
    // A heap that cannot be locked is skipped, so its bytes are left out of the total.
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  m.heapMiB = double(busy) / kMiB;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    m.residentMiB = double(counters.WorkingSetSize) / kMiB;
#else
#ifdef KES_ASAN
  m.heapMiB = double(__sanitizer_get_current_allocated_bytes()) / kMiB;
#else
  // uordblks counts bytes in use in the arenas and hblkhd counts bytes in mmapped blocks, so large
  // allocations are included too.
  const struct mallinfo2 info = mallinfo2();
  m.heapMiB = double(info.uordblks + info.hblkhd) / kMiB;
#endif
  // statm gives sizes in pages, e.g. 25600 resident pages of 4096 bytes come to 100 MiB.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long size = 0, resident = 0;
    if (std::fscanf(f, "%lu %lu", &size, &resident) == 2)
      m.residentMiB = double(resident) * double(sysconf(_SC_PAGESIZE)) / kMiB;
    std::fclose(f);
  }
#endif
  return m;
}

double threadCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  // FILETIME counts 100 ns ticks, so 10,000,000 ticks of kernel plus user time make one second.
  return (ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
#endif
}

FakeUserFolders::FakeUserFolders([[maybe_unused]] const TempDir& root) {
#ifdef _WIN32
  // Wine runs in a prefix of its own: its Documents folder is already a scratch one.
  const std::string documents = platform::documentsDir(0);
#else
  const std::string documents = root.file("Documents");
  // The third argument 1 overwrites variables that are already set, so the plug-ins look in the
  // fake folders.
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
#endif
  presets_ = platform::joinPath(platform::joinPath(platform::joinPath(documents, "Resolume Arena"),
                                                   "Presets"),
                                "Advanced Output");
  // u8path reads the joined path as UTF-8, so a temporary root with non-ASCII characters still
  // resolves on Windows.
  std::filesystem::create_directories(std::filesystem::u8path(presets_));
}

PictureSet::PictureSet(const TempDir& dir) {
  // x*5 for x below 48 peaks at 235 and y*9 for y below 24 at 207, so no channel wraps.
  const Bytes small = makePixels(48, 24, [](int x, int y) {
    return Rgba{uint8_t(x * 5), 200, uint8_t(y * 9), 255};
  });
  good = dir.file("good.png");
  writeFile(good, pngCompressed(48, 24, small));
  jpeg = dir.file("photo.jpg");
  writeFile(jpeg, jpegRgb(48, 24, small));

  std::vector<GifFrame> frames;
  for (uint8_t i = 0; i < 3; ++i) frames.push_back(solidGifFrame(16, 16, i, 2));
  animated = dir.file("anim.gif");
  writeFile(animated, gifFile(16, 16, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, frames));

  Bytes cut = pngCompressed(48, 24, small);
  cut.resize(cut.size() / 2);
  // Bytes before offset 40 stay as in the good file; every 7th byte after that is flipped in the
  // half that is kept.
  for (size_t i = 40; i < cut.size(); i += 7) cut[i] ^= 0x5a;
  broken = dir.file("broken.png");
  writeFile(broken, cut);

  // The missing picture only gets a path; no file is ever written there.
  missing = dir.file("not-there.png");
  // Larger than the 2048-pixel side the plug-in keeps, and streamed over many frames.
  const Bytes big = makePixels(2600, 1200, [](int x, int y) {
    return Rgba{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255};
  });
  huge = dir.file("huge.png");
  writeFile(huge, pngRgba8(2600, 1200, big));
  bomb = dir.file("claims-huge.png");
  writeFile(bomb, pngGreyHeaderOnly(40000, 40000));
}

std::vector<std::string> stageTexts() {
  std::string longText;
  while (longText.size() < 3000) longText += "Endless scroll \xE2\x80\x94 ";
  std::string marks = "e";
  // 60 rounds of three marks stack 180 combining marks on one letter.
  for (int i = 0; i < 60; ++i) marks += "\xCC\x81\xCC\x82\xCC\xA3";  // U+0301 U+0302 U+0323
  return {"",
          "Wordloop",
          longText,
          "bad \xFF\xFE bytes \xC3( \xE2\x82 cut \xF0\x9F",
          marks,
          "\xE4\xBD\xA0\xE5\xA5\xBD \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80",
          "\x01\x02\t\r\n ",
          "A"};
}

std::string randomSliceFile(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coord(-400, 2400);
  std::string layers;
  for (int i = 0; i < count; ++i) {
    const double x = coord(rng), y = coord(rng) * 0.5;
    // About one slice in four gets zero width, and a negative coordinate gives a negative width or
    // height.
    const double w = (rng() % 4 == 0) ? 0 : coord(rng) * 0.3, h = coord(rng) * 0.2;
    // The third argument is false about one time in five; the same seed and count always give the
    // same file.
    layers += slice("Slice " + std::to_string(i + 1), rect(x, y, x + w, y + h), rng() % 5 != 0);
  }
  return file(screen("Screen 1", layers));
}

}  // namespace kes::test
