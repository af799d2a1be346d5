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
                     !std::strcmp(mode, "race");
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
  std::printf(!std::strcmp(mode, "failed") ? "3 passed, 1 failed\n" : "4 passed, 0 failed\n");
  std::fflush(stdout);
  if (!std::strcmp(mode, "exit")) return 1;
  if (!std::strcmp(mode, "crash")) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  return 0;
}
