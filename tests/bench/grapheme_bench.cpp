// Grapheme cluster boundaries of one line at the code-point cap (2000) in several
// scripts, next to decoding the same line from UTF-8 as a baseline pass over the text.
// Goal: well under 0.5 ms per line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/grapheme.h"
#include "text/utf8.h"

namespace {

constexpr size_t kCap = 2000;

std::vector<char32_t> line(const std::vector<char32_t>& pattern) {
  std::vector<char32_t> out;
  while (out.size() < kCap) out.push_back(pattern[out.size() % pattern.size()]);
  return out;
}

// Plain UTF-8 encoding by code point range, e.g. 0x0300 is below 0x800 and becomes 0xCC 0x80.
std::string utf8(const std::vector<char32_t>& text) {
  std::string s;
  for (char32_t c : text) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

const std::vector<char32_t>& sample(int which) {
  // Built once on first use; indices 0 to 4 line up with kNames and with DenseRange(0, 4).
  static const std::vector<char32_t> lines[] = {
      line({'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 'f', 'o', 'x', ' '}),
      line({'E', 0x0323, 0x0300, 'k', 'o', 0x0323, 0x0301, ' ', 0x0438, 0x0306, ' '}),
      line({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x1F44D, 0x1F3FD, 0x1F1E9, 0x1F1EA, ' '}),
      line({0x0928, 0x092E, 0x0938, 0x094D, 0x0924, 0x0947, ' '}),
      line({0x6F22, 0x5B57, 0xD55C, 0xAD6D, 0x3042, 0x0020}),
  };
  return lines[which];
}

const char* const kNames[] = {"latin", "latin_marks", "emoji", "devanagari", "cjk_hangul"};

void BM_Boundaries(benchmark::State& state) {
  const auto& text = sample(static_cast<int>(state.range(0)));
  // The line is already built, so only the boundary search is timed.
  for (auto _ : state) benchmark::DoNotOptimize(kes::fonts::graphemeBoundaries(text));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_Boundaries)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_DecodeBaseline(benchmark::State& state) {
  // Encoding happens before the loop, so the baseline times only the decode of the same code
  // points.
  const std::string bytes = utf8(sample(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kes::fonts::decodeUtf8(bytes));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DecodeBaseline)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
