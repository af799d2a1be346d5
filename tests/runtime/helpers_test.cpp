/*
 * Checks small runtime helpers: FNV-1a hashes against fixed values and against continuing a hash,
 * ASCII-only case folding and trimming, and a clock that starts near zero and never goes back.
 */
#include <gtest/gtest.h>

#include "runtime/ascii.h"
#include "runtime/clock.h"
#include "runtime/fnv.h"

namespace {

TEST(Fnv1a, KnownVectors) {
  struct Case {
    const char* text;
    uint64_t hash;
  } cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
  };
  for (const auto& c : cases) EXPECT_EQ(kes::fnv1a(c.text), c.hash) << c.text;
  // Continuing a hash equals hashing the joined bytes.
  EXPECT_EQ(kes::fnv1a("bar", kes::fnv1a("foo")), kes::fnv1a("foobar"));
}

TEST(AsciiText, LowerFoldsOnlyAToZAndTrimDropsControlBytes) {
  EXPECT_EQ(kes::asciiLower("AbZ@[`\xC3\x84"), "abz@[`\xC3\x84");
  EXPECT_EQ(kes::trim("\t\r\n  x y \x01"), "x y");
  // DEL survives while 0x01 above is dropped, so trimming only removes bytes up to the space.
  EXPECT_EQ(kes::trim(" \x7F "), "\x7F");
  EXPECT_EQ(kes::trim("    "), "");
  EXPECT_TRUE(kes::asciiEqualsIgnoreCase("Arial", "ARIAL"));
  // Folding covers only A to Z, so multi-byte letters differing in case stay unequal.
  EXPECT_FALSE(kes::asciiEqualsIgnoreCase("\xC3\xA4", "\xC3\x84"));
}

TEST(Clock, StartsNearZeroAndNeverGoesBack) {
  // Counted from the first reading in the process, which this is.
  const double first = kes::nowSeconds();
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 1.0);
  double last = first;
  for (int i = 0; i < 1000; ++i) {
    const double t = kes::nowSeconds();
    EXPECT_GE(t, last);
    last = t;
  }
}

}  // namespace
