// Batched inserts against per-key ones: for every implementation this
// processor runs, insert_batch over runs of keys must set exactly the bits
// the same keys' insert calls set, and advance insert_count alike; filters in
// cache and past the size where the batch prefetches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/internal/bloom_layout.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/twinbit_layout.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

// Around the short runs inserted key by key (under 4), the vector widths and
// the chunks of 256 keys.
const uint32_t RUNS[] = {0, 1, 2, 3, 4, 15, 16, 17, 255, 256, 257, 511, 513, 4097};

uint64_t array_bytes(const BloomFilter& f) { return bloom::byte_count(f.m); }
uint64_t array_bytes(const OneMemFilter& f) { return onemem::word_count(f.m) * uint64_t{8}; }
uint64_t array_bytes(const TwinBitFilter& f) { return twinbit::word_count(f.m) * uint64_t{8}; }
const void* array_of(const BloomFilter& f) { return f.bits.get(); }
const void* array_of(const OneMemFilter& f) { return f.words.get(); }
const void* array_of(const TwinBitFilter& f) { return f.words.get(); }

struct Case {
  uint32_t m, k;
};

template <class Filter>
void check(const char* what, const std::vector<Case>& cases, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t total = 0;
  for (const uint32_t run : RUNS) total += run;
  std::vector<unsigned char> keys(std::size_t{total} * KEY_LEN);
  for (unsigned char& b : keys) b = static_cast<unsigned char>(rng());
  for (const Case& c : cases) {
    Filter per_key(c.m, c.k);
    for (uint32_t i = 0; i < total; ++i) per_key.insert(keys.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
    for (const bulk::Impl impl : bulk::available()) {
      for (const bool one_call : {false, true}) {
        const std::string where = std::string(what) + " " + (one_call ? "one call" : bulk::name(impl)) +
                                  " m=" + std::to_string(c.m) + " k=" + std::to_string(c.k);
        Filter batched(c.m, c.k);
        uint32_t at = 0;
        for (const uint32_t run : RUNS) {
          const unsigned char* first = keys.data() + std::size_t{at} * KEY_LEN;
          const uint32_t got = one_call ? batched.insert_batch(first, run) : batched.insert_batch(first, run, impl);
          EXPECT_EQ(got, run) << where;
          at += run;
        }
        EXPECT_EQ(batched.insert_count, per_key.insert_count) << where;
        ASSERT_EQ(std::memcmp(array_of(batched), array_of(per_key), array_bytes(per_key)), 0) << where;
      }
    }
  }
}

TEST(InsertBatch, BloomFilter) {
  check<BloomFilter>("bf", {{23003, 8}, {1, 3}, {1000, 0}, {100000, MAX_HASHES}, {997, 5}}, 1);
}

TEST(InsertBatch, OneMemFilter) {
  check<OneMemFilter>("onemem", {{23003, 6}, {0, 3}, {1000, 0}, {100000, MAX_HASHES}, {64, 10}}, 2);
}

TEST(InsertBatch, TwinBitFilter) {
  check<TwinBitFilter>("twinbit", {{23003, 3}, {0, 2}, {1000, 0}, {100000, MAX_HASHES - 1}}, 3);
}

// Arrays just past the size from which the batch prefetches.
TEST(InsertBatch, FiltersLargeEnoughToPrefetch) {
  const auto m = static_cast<uint32_t>(8 * bulk::prefetch_past_bytes());
  ASSERT_GT(bloom::byte_count(m), bulk::prefetch_past_bytes());
  check<BloomFilter>("bf", {{m, 6}}, 4);
  check<OneMemFilter>("onemem", {{m, 6}}, 5);
  check<TwinBitFilter>("twinbit", {{m, 3}}, 6);
}

}  // namespace

}  // namespace filter_bench
