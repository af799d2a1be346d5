// Stand-in driver for a fuzz target when libFuzzer is not available (gcc, sanitizer
// trees): runs every corpus file as is, then a fixed number of seeded mutations of
// them, so the test command exercises the parser on odd input every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> readCorpus(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path root(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(root, ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(root);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (corpus.empty()) corpus.emplace_back();
  return corpus;
}

void mutate(std::vector<uint8_t>& d, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:  // flip a byte
        if (!d.empty()) d[rng() % d.size()] = static_cast<uint8_t>(rng());
        break;
      case 1:  // insert a byte
        d.insert(d.begin() + static_cast<long>(d.empty() ? 0 : rng() % (d.size() + 1)),
                 static_cast<uint8_t>(rng()));
        break;
      case 2:  // drop a run
        if (!d.empty()) {
          const size_t at = rng() % d.size();
          const size_t n = std::min<size_t>(d.size() - at, 1 + rng() % 16);
          d.erase(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
        }
        break;
      case 3:  // truncate
        if (!d.empty()) d.resize(rng() % d.size());
        break;
      default:  // duplicate a run
        if (!d.empty()) {
          const size_t at = rng() % d.size();
          const size_t n = std::min<size_t>(d.size() - at, 1 + rng() % 32);
          std::vector<uint8_t> run(d.begin() + static_cast<long>(at),
                                   d.begin() + static_cast<long>(at + n));
          d.insert(d.begin() + static_cast<long>(rng() % (d.size() + 1)), run.begin(), run.end());
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const auto corpus = readCorpus(argc, argv);
  long done = 0;
  for (const auto& input : corpus) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++done;
  }
  std::mt19937 rng(12345);
  for (long i = 0; i < runs; ++i) {
    auto input = corpus[rng() % corpus.size()];
    mutate(input, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++done;
  }
  // A fault aborts the process before this line; reaching it is the pass.
  std::printf("%ld passed, 0 failed\n", done);
  return 0;
}
