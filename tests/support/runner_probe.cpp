// A program that misbehaves on request, for checking that the test runner fails what it
// must: each mode prints the summary line of a passing test and then goes wrong in one
// way that a pass pattern alone would let through.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Allocates and drops the only reference; the stack is scrubbed afterwards, so the leak
// checker at exit finds nothing still pointing at the block.
__attribute__((noinline)) void leakOneBlock() {
  int* volatile block = static_cast<int*>(std::malloc(4096));
  block[0] = 1;
  block = nullptr;
}

__attribute__((noinline)) void scrubStack() {
  volatile char scratch[8192];
  for (auto& c : scratch) c = 0;
}

// The leak checker's tracer faulting at exit, in the words the sanitizer runtime uses.
void tracerCrash(int signal = 11) {
  std::fprintf(stderr, "Tracer caught signal %d: addr=0x700001558 pc=0x7fca92ce80f0 sp=0x7fca90001d10\n"
                       "==1==LeakSanitizer has encountered a fatal error.\n"
                       "==1==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1\n"
                       "==1==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)\n",
               signal);
}

// A thread-sanitizer data race report in the runtime's words; each access names its
// innermost frames, the sanitizer's memcpy interceptor first where the access is a copy.
void raceReport(const char* readFrames, const char* writeFrames) {
  std::fprintf(stderr,
               "==================\n"
               "WARNING: ThreadSanitizer: data race (pid=1)\n"
               "  Read of size 8 at 0x7ba00000c000 by main thread:\n"
               "%s"
               "    #9 main runner_probe.cpp:1 (kes_runner_probe+0x1b62)\n"
               "\n"
               "  Previous write of size 1 at 0x7ba00000c004 by thread T6:\n"
               "%s"
               "    #9 <null> <null> (libc.so.6+0x89134)\n"
               "\n"
               "  Location is heap block of size 16384 at 0x7ba00000c000 allocated by main thread:\n"
               "    #0 operator new(unsigned long) tsan_new_delete.cpp:64 (libtsan.so.2+0x87323)\n"
               "    #1 main runner_probe.cpp:1 (kes_runner_probe+0x1a6aa)\n"
               "\n"
               "SUMMARY: ThreadSanitizer: data race (/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so+0x61f72a)\n"
               "==================\n",
               readFrames, writeFrames);
}

const char* const kDriverCopy =
    "    #0 memcpy sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x5dda6)\n"
    "    #1 memcpy sanitizer_common_interceptors.inc:819 (libtsan.so.2+0x5dda6)\n"
    "    #2 <null> <null> (swrast_dri.so+0x61f72a)\n"
    "    #3 upload runner_probe.cpp:1 (kes_runner_probe+0x1ab51)\n";
const char* const kDriverThread =
    "    #0 <null> <null> (swrast_dri.so+0x3c1a20)\n"
    "    #1 <null> <null> (libLLVM-15.so.1+0x1f00e1)\n";
// Our code called back from inside the driver: the driver is on the stack, not on top.
const char* const kOursUnderDriver =
    "    #0 fill runner_probe.cpp:1 (kes_runner_probe+0x1a35b)\n"
    "    #1 <null> <null> (swrast_dri.so+0x3c1a20)\n";

int shared = 0;

void raceOnShared() {
  std::thread other([] { for (int i = 0; i < 1000; ++i) ++shared; });
  for (int i = 0; i < 1000; ++i) ++shared;
  other.join();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const bool known = !std::strcmp(mode, "pass") || !std::strcmp(mode, "exit") ||
                     !std::strcmp(mode, "silent") || !std::strcmp(mode, "failed") ||
                     !std::strcmp(mode, "crash") || !std::strcmp(mode, "leak") ||
                     !std::strcmp(mode, "race") || !std::strcmp(mode, "tracer-once") ||
                     !std::strcmp(mode, "tracer-always") || !std::strcmp(mode, "tracer-leak") ||
                     !std::strcmp(mode, "driver-race") || !std::strcmp(mode, "upload-race") ||
                     !std::strcmp(mode, "tracer-bus") || !std::strcmp(mode, "tracer-then-more");
  if (!known) {
    std::fprintf(stderr, "runner_probe: unknown mode '%s'\n", mode);
    return 2;
  }
  if (!std::strcmp(mode, "silent")) return 0;
  if (!std::strcmp(mode, "leak")) {
    leakOneBlock();
    scrubStack();
  }
  if (!std::strcmp(mode, "race")) raceOnShared();
  // Two of the driver's own accesses, then the driver copying a buffer our code wrote.
  if (!std::strcmp(mode, "driver-race") || !std::strcmp(mode, "upload-race"))
    raceReport(kDriverCopy, kDriverThread);
  if (!std::strcmp(mode, "upload-race")) raceReport(kDriverCopy, kOursUnderDriver);
  std::printf(!std::strcmp(mode, "failed") ? "3 passed, 1 failed\n" : "4 passed, 0 failed\n");
  std::fflush(stdout);
  if (!std::strcmp(mode, "exit")) return 1;
  if (!std::strcmp(mode, "tracer-always")) {
    tracerCrash();
    return 1;
  }
  // Not the tracer's own fault at exit alone: another signal, or the program still going.
  if (!std::strcmp(mode, "tracer-bus")) {
    tracerCrash(7);
    return 1;
  }
  if (!std::strcmp(mode, "tracer-then-more")) {
    tracerCrash();
    std::fprintf(stderr, "worker: job still running\n");
    return 1;
  }
  if (!std::strcmp(mode, "tracer-leak")) {
    std::fprintf(stderr, "==1==ERROR: LeakSanitizer: detected memory leaks\n");
    tracerCrash();
    return 1;
  }
  if (!std::strcmp(mode, "tracer-once")) {
    // The first run leaves a mark in the working folder and crashes; the next one clears
    // it and passes.
    const char* mark = "runner_probe_tracer_once.mark";
    if (std::FILE* seen = std::fopen(mark, "r")) {
      std::fclose(seen);
      std::remove(mark);
      return 0;
    }
    if (std::FILE* made = std::fopen(mark, "w")) std::fclose(made);
    tracerCrash();
    return 1;
  }
  if (!std::strcmp(mode, "crash")) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  return 0;
}
