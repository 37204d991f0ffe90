// The counter-free queries against query: query_uncounted and
// query_batch_uncounted, called through a const filter, must answer every
// key as query does, return how many answered 1, write nothing past the
// answers and leave every counter where it was. Filters in cache and past
// the size from which the batched form prefetches.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/internal/bulk_count.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

// Around the short runs answered key by key (under 4), the vector widths
// and the prefetch distance (64 keys).
const uint32_t RUNS[] = {0, 1, 3, 4, 15, 16, 17, 64, 65, 257, 4097};

std::vector<uint32_t> counters(const BloomFilter& f) { return {f.query_count, f.access_count, f.insert_count}; }
std::vector<uint32_t> counters(const OneMemFilter& f) { return {f.query_count, f.insert_count}; }
std::vector<uint32_t> counters(const TwinBitFilter& f) { return {f.query_count, f.access_count, f.insert_count}; }

struct Case {
  uint32_t m, k, n;  // n keys of a pool twice as large inserted
};

template <class Filter>
void check(const char* what, const std::vector<Case>& cases, uint32_t seed) {
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    const std::string where = std::string(what) + " m=" + std::to_string(c.m) + " k=" + std::to_string(c.k);
    const uint32_t pool_keys = std::max<uint32_t>(2 * c.n, 4097);
    std::vector<unsigned char> pool(std::size_t{pool_keys} * KEY_LEN);
    for (unsigned char& b : pool) b = static_cast<unsigned char>(rng());
    Filter f(c.m, c.k);
    for (uint32_t i = 0; i < c.n; ++i) f.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
    const Filter& shared = f;
    const std::vector<uint32_t> before = counters(f);
    std::vector<uint8_t> per_key(pool_keys);
    for (uint32_t i = 0; i < pool_keys; ++i)
      per_key[i] = static_cast<uint8_t>(shared.query_uncounted(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN));
    std::vector<uint8_t> batched;
    uint32_t ones = 0;
    for (const uint32_t count : RUNS) {
      const uint32_t first = std::uniform_int_distribution<uint32_t>(0, pool_keys - count)(rng);
      std::vector<uint8_t> got(count + 16, 0xA5);
      const uint32_t positives =
          shared.query_batch_uncounted(pool.data() + std::size_t{first} * KEY_LEN, count, got.data());
      uint32_t expected = 0;
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(got[i], per_key[first + i]) << where << " run of " << count << ", key " << i;
        expected += got[i];
      }
      EXPECT_EQ(positives, expected) << where << " run of " << count;
      for (uint32_t i = count; i < count + 16; ++i) ASSERT_EQ(got[i], 0xA5) << where << ": wrote past the run";
      ones += expected;
    }
    EXPECT_EQ(counters(f), before) << where << ": a counter moved";
    // query, counting, gives the same answers.
    for (uint32_t i = 0; i < pool_keys; ++i)
      ASSERT_EQ(f.query(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN), per_key[i]) << where << ", key " << i;
    if (c.n > 0) {
      EXPECT_GT(ones, 0u) << where;
    }
    for (uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(per_key[i], 1) << where << ": inserted key " << i << " answered 0";
    if (c.k > 0) {
      uint32_t zeros = 0;
      for (const uint8_t a : per_key) zeros += a == 0;
      EXPECT_GT(zeros, 0u) << where;
    }
  }
}

// Bits for arrays just past the size from which the batch prefetches.
uint32_t prefetched_bits() { return static_cast<uint32_t>(8 * bulk::prefetch_past_bytes()) + 64; }

TEST(UncountedQuery, BloomFilterAnswersAsQuery) {
  check<BloomFilter>("bf", {{23003, 8, 2000}, {1000, 0, 100}, {997, 5, 150}, {prefetched_bits(), 6, 100000}}, 11);
}

TEST(UncountedQuery, OneMemFilterAnswersAsQuery) {
  check<OneMemFilter>("onemem", {{23003, 6, 2000}, {0, 3, 10}, {1000, 0, 100}, {prefetched_bits(), 6, 100000}}, 12);
}

TEST(UncountedQuery, TwinBitFilterAnswersAsQuery) {
  check<TwinBitFilter>("twinbit", {{23003, 3, 2000}, {0, 2, 10}, {1000, 0, 100}, {prefetched_bits(), 3, 100000}},
                       13);
}

// A moved-from filter (no array) answers 1 to every key, as query does,
// reading no memory and counting nothing.
template <class Filter>
void check_moved_from(Filter built) {
  Filter moved = std::move(built);
  const Filter& empty = built;
  std::vector<unsigned char> keys(100 * KEY_LEN, 0x5A);
  std::vector<uint8_t> answers(100, 7);
  EXPECT_EQ(empty.query_uncounted(keys.data(), KEY_LEN), 1);
  EXPECT_EQ(empty.query_batch_uncounted(keys.data(), 100, answers.data()), 100u);
  EXPECT_EQ(answers, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(counters(built), std::vector<uint32_t>(counters(built).size(), 0));
}

TEST(UncountedQuery, AMovedFromFilterAnswersOne) {
  check_moved_from(BloomFilter(23003, 6));
  check_moved_from(OneMemFilter(23003, 6));
  check_moved_from(TwinBitFilter(23003, 3));
}

}  // namespace

}  // namespace filter_bench
