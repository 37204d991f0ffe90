// The classic Bloom filter over one XXH3-64 hash: its bits are where double
// hashing puts them, and its false-positive rate is its model's.
#include "peers/classic_bloom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "peers/peer_table.h"
#include "test_keys.h"

namespace {

using filter_bench::peers::ClassicBloom;
using filter_bench::peers::Xxh3;
using peers_test::LEN;

// One key sets bits fastrange(h1 + i h2) of the filter's bits, with h1 the
// low and h2 the high half of its XXH3-64, and nothing else.
TEST(ClassicBloom, OneKeySetsTheDoubleHashingPositions) {
  for (const uint64_t m : {uint64_t{640}, uint64_t{1000003}}) {
    ClassicBloom<Xxh3> f(m, 9);
    const auto key = peers_test::keys(11, 1);
    f.insert(key.data(), LEN);
    const uint64_t h = Xxh3::hash(key.data(), LEN);
    const uint64_t bits = (m + 63) / 64 * 64;
    ASSERT_EQ(f.bits(), bits);
    std::set<uint64_t> expected;
    for (uint32_t i = 0; i < 9; ++i) {
      const uint32_t x = static_cast<uint32_t>(h) + i * static_cast<uint32_t>(h >> 32);
      expected.insert((uint64_t{x} * bits) >> 32);
    }
    std::set<uint64_t> set;
    for (uint64_t p = 0; p < bits; ++p)
      if ((f.words()[p / 64] >> (p % 64)) & 1) set.insert(p);
    EXPECT_EQ(set, expected) << "m = " << m;
    EXPECT_TRUE(f.query(key.data(), LEN));
  }
}

// Measured against (1 - (1 - 1/m)^(kn))^k over many absent keys, at sizes
// that are and are not powers of two and at small and large k. The keys
// are fixed, so the count is too: the tolerance (four binomial deviations
// and 3 % for the formula's own bias) decides once, and a layout that lost
// independence between its k bits (a step of 0, halves reused, a short
// cycle) lands far outside it.
TEST(ClassicBloom, FalsePositivesMatchTheStandardFormula) {
  struct Case {
    std::size_t n;
    uint64_t m;
    uint32_t k;
    std::size_t absent;
  } cases[] = {
      {200000, 2000000, 7, 2000000},        // 10 bits per key, best k
      {100000, uint64_t{1} << 20, 7, 2000000},  // a power of two
      {50000, 400013, 6, 2000000},          // 8 bits per key, m not a word multiple
      {20000, 400000, 14, 4000000},         // 20 bits per key, best k
      {30000, 300000, 1, 400000},           // one bit per key
  };
  for (const Case& c : cases) {
    ClassicBloom<Xxh3> f(c.m, c.k);
    const auto present = peers_test::keys(0, c.n);
    for (std::size_t i = 0; i < c.n; ++i) f.insert(&present[i * LEN], LEN);
    const auto absent = peers_test::keys(uint64_t{1} << 42, c.absent);
    std::size_t ones = 0;
    for (std::size_t i = 0; i < c.absent; ++i) ones += f.query(&absent[i * LEN], LEN);
    const double rate = static_cast<double>(ones) / static_cast<double>(c.absent);
    const double model = f.fp_model(static_cast<double>(c.n));
    const double sd = std::sqrt(model * (1 - model) / static_cast<double>(c.absent));
    EXPECT_NEAR(rate, model, 4 * sd + 0.03 * model)
        << "n " << c.n << ", m " << c.m << ", k " << c.k << ": " << ones << " of " << c.absent;
  }
}

TEST(ClassicBloom, BestKIsTheStandardOne) {
  EXPECT_EQ(filter_bench::peers::best_classic_k(8), 6u);
  EXPECT_EQ(filter_bench::peers::best_classic_k(10), 7u);
  EXPECT_EQ(filter_bench::peers::best_classic_k(20), 14u);
}

}  // namespace
