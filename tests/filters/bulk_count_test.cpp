// Bulk counts against the per-key loop: for every implementation this
// processor runs, random filters of every class (a typed table over
// filter_types.h) and random key ranges
// (empty, shorter than a vector, with tails, across blocks) must give the
// same count of positives and leave the same counters as calling query on
// each key in order. The building blocks (lookup2 of many keys at once, the
// vector remainder) are checked against plain arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "core/key_len.h"
#include "core/lookup2.h"
#include "filters/internal/bulk_count.h"
#include "tests/filters/filter_types.h"

namespace filter_bench {

namespace {

// count keys in a heap block of exactly KEY_LEN * count bytes, so that a read past
// the range is a read past the allocation (caught by the address sanitizer).
struct KeyRange {
  std::unique_ptr<unsigned char[]> bytes;
  uint32_t count = 0;
  const unsigned char* key(uint32_t i) const { return bytes.get() + std::size_t{i} * KEY_LEN; }
};

KeyRange copy_range(const std::vector<unsigned char>& pool, uint32_t first, uint32_t count) {
  KeyRange r;
  r.count = count;
  r.bytes.reset(new unsigned char[std::size_t{count} * KEY_LEN + (count == 0 ? 1 : 0)]);
  if (count > 0) std::memcpy(r.bytes.get(), pool.data() + std::size_t{first} * KEY_LEN, std::size_t{count} * KEY_LEN);
  return r;
}

std::vector<unsigned char> random_keys(std::mt19937& rng, uint32_t count) {
  std::vector<unsigned char> keys(std::size_t{count} * KEY_LEN);
  for (unsigned char& b : keys) b = static_cast<unsigned char>(rng());
  // Some keys of extreme bytes: all zero, all 0xFF.
  if (count > 2) {
    std::memset(keys.data(), 0, KEY_LEN);
    std::memset(keys.data() + KEY_LEN, 0xFF, KEY_LEN);
  }
  return keys;
}

uint32_t uniform(std::mt19937& rng, uint32_t low, uint32_t high) {
  return std::uniform_int_distribution<uint32_t>(low, high)(rng);
}

std::string label(bulk::Impl impl) { return bulk::name(impl); }

TEST(BulkImplementations, ScalarAlwaysLastAndTheVectorFormsWhenTheProcessorHasThem) {
  const auto impls = bulk::available();
  ASSERT_FALSE(impls.empty());
  EXPECT_EQ(impls.back(), bulk::Impl::Scalar);
  EXPECT_EQ(bulk::best(), impls.front());
  const cpu::Features& f = cpu::features();
  bool has_avx2 = false;
  for (const bulk::Impl i : impls) has_avx2 |= i == bulk::Impl::Avx2;
  EXPECT_EQ(has_avx2, f.avx2 && f.popcnt);
  bool has_avx512 = false;
  for (const bulk::Impl i : impls) has_avx512 |= i == bulk::Impl::Avx512;
  EXPECT_EQ(has_avx512, f.avx512f && f.avx512bw && f.avx512dq && f.avx512vl && f.avx512vbmi && f.popcnt);
  if (has_avx512) {
    EXPECT_EQ(impls.front(), bulk::Impl::Avx512);
  }
  EXPECT_STREQ(bulk::name(bulk::Impl::Scalar), "scalar");
  EXPECT_STREQ(bulk::name(bulk::Impl::Avx2), "avx2");
  EXPECT_STREQ(bulk::name(bulk::Impl::Avx512), "avx512");
}

TEST(BulkBuildingBlocks, HashOfKeysEqualsLookup2) {
  std::mt19937 rng(11);
  const std::vector<unsigned char> pool = random_keys(rng, 100);
  for (const bulk::Impl impl : bulk::available()) {
    for (const uint32_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 49u, 100u}) {
      const KeyRange r = copy_range(pool, 100 - count, count);
      for (const uint32_t seed : {2u, 23u, 541u, 9973u, 0u, 0xFFFFFFFFu, static_cast<uint32_t>(rng())}) {
        std::vector<uint32_t> got(count + 1, 0xDEADBEEFu);
        bulk::hash_keys(impl, r.bytes.get(), count, seed, got.data());
        for (uint32_t i = 0; i < count; ++i)
          ASSERT_EQ(got[i], lookup2::hash(r.key(i), KEY_LEN, seed)) << label(impl) << " key " << i << " of " << count;
        EXPECT_EQ(got[count], 0xDEADBEEFu) << label(impl) << ": wrote past the last key";
      }
    }
  }
}

TEST(BulkBuildingBlocks, RemaindersEqualPlainRemainders) {
  std::mt19937 rng(12);
  std::vector<uint32_t> divisors = {1,          2,          3,          7,          63,         64,
                                    65,         360,        361,        2876,       23003,      100000,
                                    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 1u << 20,
                                    (1u << 20) + 1, 641,    6700417};
  for (int i = 0; i < 200; ++i) divisors.push_back(static_cast<uint32_t>(rng()) >> uniform(rng, 0, 31));
  for (const bulk::Impl impl : bulk::available()) {
    for (const uint32_t d : divisors) {
      if (d == 0) continue;
      std::vector<uint32_t> x = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
      x.push_back(0xFFFFFFFFu - 0xFFFFFFFFu % d);      // largest multiple of d
      x.push_back(0xFFFFFFFFu - 0xFFFFFFFFu % d - 1);  // one below it
      for (int i = 0; i < 300; ++i) x.push_back(static_cast<uint32_t>(rng()));
      std::vector<uint32_t> got(x.size());
      bulk::remainders(impl, x.data(), static_cast<uint32_t>(x.size()), d, got.data());
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(got[i], x[i] % d) << label(impl) << ": " << x[i] << " % " << d;
    }
    // A divisor of 0 gives 0, as FastMod does.
    const std::vector<uint32_t> x = {0, 1, 12345, 0xFFFFFFFF};
    std::vector<uint32_t> got(x.size(), 7);
    bulk::remainders(impl, x.data(), 4, 0, got.data());
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 0, 0, 0})) << label(impl);
  }
}

// Ranges to count over a pool of keys whose first n were inserted: lengths
// around the vector widths (8 and 16 keys, groups of two and three) and the
// block size (4096 keys), from anywhere in the pool.
std::vector<std::pair<uint32_t, uint32_t>> ranges_of(std::mt19937& rng, uint32_t pool_keys, uint32_t n) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const uint32_t count : {0u, 1u, uniform(rng, 2, 7), 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 49u,
                               uniform(rng, 10, 40), 511u, 512u, 513u, uniform(rng, 600, 3000), 4095u, 4096u, 4097u,
                               uniform(rng, 4098, 8500)}) {
    if (count > pool_keys) continue;
    ranges.emplace_back(uniform(rng, 0, pool_keys - count), count);
  }
  ranges.emplace_back(0, n < pool_keys ? n : pool_keys);  // the inserted keys: all positives
  ranges.emplace_back(0, pool_keys);
  return ranges;
}

struct Trial {
  uint32_t m, k, n;
};

Trial random_trial(std::mt19937& rng, uint32_t min_m, uint32_t max_k) {
  Trial t;
  t.m = uniform(rng, 0, 3) == 0 ? uniform(rng, min_m, 200) : uniform(rng, min_m, 100000);
  t.k = uniform(rng, 0, 1) == 0 ? uniform(rng, 0, 12) : uniform(rng, 0, max_k);
  t.n = uniform(rng, 0, 5000);
  return t;
}

template <class Filter>
class BulkCount : public ::testing::Test {};
TYPED_TEST_SUITE(BulkCount, TypedFilters::Types, FilterNames);

// Builds two equal filters, runs count_members on one and the per-key loop
// on the other over the same ranges, and compares answers and counters.
TYPED_TEST(BulkCount, MatchesPerKeyQueries) {
  using Filter = TypeParam;
  const char* const what = FilterTraits<Filter>::NAME;
  const uint32_t min_m = FilterTraits<Filter>::MIN_M, max_k = FilterTraits<Filter>::MAX_K;
  std::mt19937 rng(101);
  constexpr uint32_t POOL = 9000;
  const std::vector<unsigned char> pool = random_keys(rng, POOL);
  uint32_t trials_with_positives = 0, trials_with_negatives = 0;
  for (int trial = 0; trial < 120; ++trial) {
    Trial t = random_trial(rng, min_m, max_k);
    if (trial == 0) t = {23003, max_k < 8 ? max_k : 8, 2000};
    if (trial == 1) t = {min_m, 3, 10};
    if (trial == 2) t = {100000, max_k, 5000};
    if (trial == 3) t = {1000, 0, 100};
    for (const bulk::Impl impl : bulk::available()) {
      Filter b(t.m, t.k), l(t.m, t.k);
      for (uint32_t i = 0; i < t.n; ++i) {
        b.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
        l.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
      }
      // Counters already under way: the bulk count adds to them.
      for (uint32_t i = 0; i < 5; ++i) {
        b.query(pool.data() + std::size_t{POOL - 1 - i} * KEY_LEN, KEY_LEN);
        l.query(pool.data() + std::size_t{POOL - 1 - i} * KEY_LEN, KEY_LEN);
      }
      for (const auto& [first, count] : ranges_of(rng, POOL, t.n)) {
        const KeyRange r = copy_range(pool, first, count);
        uint32_t expected = 0;
        for (uint32_t i = 0; i < count; ++i) expected += l.query(r.key(i), KEY_LEN) == 1 ? 1 : 0;
        const uint32_t got = b.count_members(r.bytes.get(), count, impl);
        ASSERT_EQ(got, expected) << what << " " << label(impl) << " m=" << t.m << " k=" << t.k << " n=" << t.n
                                 << " keys " << first << "+" << count;
        ASSERT_EQ(counters_of(b), counters_of(l)) << what << " counters, " << label(impl) << " m=" << t.m
                                            << " k=" << t.k << " n=" << t.n << " keys " << first << "+" << count;
        trials_with_positives += expected > 0 && expected < count;
        trials_with_negatives += expected < count;
      }
    }
  }
  // The random filters covered both answers within one range.
  EXPECT_GT(trials_with_positives, 50u) << what;
  EXPECT_GT(trials_with_negatives, 50u) << what;
}

// The one-call form runs the best implementation and counts like it.
TYPED_TEST(BulkCount, DefaultFormIsTheBestImplementation) {
  std::mt19937 rng(404);
  const std::vector<unsigned char> pool = random_keys(rng, 3000);
  TypeParam a(23003, 8), b(23003, 8);
  for (uint32_t i = 0; i < 2000; ++i) {
    a.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
    b.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
  }
  EXPECT_EQ(a.count_members(pool.data(), 3000), b.count_members(pool.data(), 3000, bulk::best()));
  EXPECT_EQ(counters_of(a), counters_of(b));
  EXPECT_EQ(a.query_count, 3000u);
}

}  // namespace

}  // namespace filter_bench
