/*
 * Pins SeededHash to fixed 32-bit results, so that a change in block handling, tail handling or
 * seeding shows at once. It also checks the prime table by sample entries, size and order, and
 * FastMod against the % operator.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/prime_table.h"
#include "filters/internal/fast_mod.h"
#include "filters/seeded_hash.h"

namespace filter_bench {

namespace {

std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<unsigned char> repeat(unsigned char b, std::size_t n) { return std::vector<unsigned char>(n, b); }
std::vector<unsigned char> counting(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
  return v;
}

// There are 1229 primes below 10000, so the last index, 1228, holds 9973. Strict ascent rules out
// repeated entries.
TEST(PrimeTable, TellingEntries) {
  struct Case { std::size_t index; uint32_t prime; };
  const Case cases[] = {{0, 2}, {1, 3}, {8, 23}, {10, 31}, {90, 467}, {99, 541}, {1228, 9973}};
  for (const Case& c : cases) EXPECT_EQ(prime_table[c.index], c.prime) << "index " << c.index;
  EXPECT_EQ(prime_table.size(), 1229u);
  for (std::size_t i = 1; i < prime_table.size(); ++i) ASSERT_LT(prime_table[i - 1], prime_table[i]);
}

struct HashCase {
  const char* what;
  uint32_t prime_index;
  std::vector<unsigned char> key;
  uint32_t expected;
};

// Lengths 0, 1, 12, 13 and 25 cover no input, a tail alone, a full block of 12, and blocks
// followed by one byte. The 0xFF key would hash differently if bytes were sign-extended.
TEST(SeededHash, KnownValues) {
  const HashCase cases[] = {
      {"empty key", 0, {}, 0x74278B21u},
      {"a..m (left-over count 1, not 13)", 0, bytes("abcdefghijklm"), 0x39FDA007u},
      {"a..l, one block, nothing left", 0, bytes("abcdefghijkl"), 0x06FF17B1u},
      {"single a", 0, bytes("a"), 0x2F0DF4C9u},
      {"13 x 0xFF, bytes unsigned", 99, repeat(0xFF, 13), 0x6588EC45u},
      {"0x00..0x0C, zero bytes hashed", 8, counting(13), 0xEBB066A2u},
      {"13 zero bytes, index 0", 0, repeat(0, 13), 0xACCF0CD8u},
      {"13 zero bytes, index 1", 1, repeat(0, 13), 0xFD9D3B0Bu},
      {"25 x 'x', two blocks and one byte", 1228, repeat('x', 25), 0xD575A3B0u},
  };
  for (const HashCase& c : cases) {
    SeededHash h;
    h.initialize(c.prime_index);
    EXPECT_EQ(h.hash(c.key.data(), static_cast<uint32_t>(c.key.size())), c.expected) << c.what;
  }
}

// With length 0 the pointer must not be read. The value is that of the empty key at index 0.
TEST(SeededHash, EmptyKeyMayBeNull) {
  SeededHash h;
  EXPECT_EQ(h.hash(nullptr, 0), 0x74278B21u);
}

TEST(SeededHash, DefaultObjectActsAsIndexZero) {
  SeededHash fresh, zero, other;
  zero.initialize(0);
  other.initialize(0);
  // Lengths 0 to 39 reach every tail length from 0 to 11. zero hashes twice per round and the
  // others once, so state kept between calls could show as a difference.
  for (std::size_t len = 0; len < 40; ++len) {
    const auto key = counting(len);
    const uint32_t n = static_cast<uint32_t>(len);
    EXPECT_EQ(fresh.hash(key.data(), n), zero.hash(key.data(), n));
    EXPECT_EQ(other.hash(key.data(), n), zero.hash(key.data(), n));
  }
}

TEST(FastMod, MatchesRemainder) {
  const uint32_t divisors[] = {1, 2, 3, 7, 8, 63, 64, 360, 1000, 22003, 23003, 44803, 0x7FFFFFFFu, 0xFFFFFFFFu};
  const uint32_t values[] = {0, 1, 63, 64, 65, 295, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x9E3779B9u};
  for (uint32_t d : divisors) {
    const FastMod mod(d);
    for (uint32_t x : values) EXPECT_EQ(mod(x), x % d) << x << " % " << d;
    uint32_t x = 12345;
    for (int i = 0; i < 10000; ++i) {
      // The product wraps modulo 2^32, which gives the same repeatable walk of values for each
      // divisor.
      x = x * 1664525u + 1013904223u;
      ASSERT_EQ(mod(x), x % d) << x << " % " << d;
    }
  }
  // Divisor 0 has no remainder to compare with, as % by zero is undefined; FastMod answers 0 for
  // it.
  EXPECT_EQ(FastMod(0)(12345), 0u);
}

}  // namespace

}  // namespace filter_bench
