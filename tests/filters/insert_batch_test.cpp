// Batched inserts against per-key ones, a typed table over every filter
// (filter_types.h): for every implementation this
// processor runs, insert_batch over runs of keys must set exactly the bits
// the same keys' insert calls set, and advance insert_count alike; filters in
// cache and past the size where the batch prefetches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/internal/bulk_count.h"
#include "tests/filters/filter_types.h"

namespace filter_bench {

namespace {

// Around the short runs inserted key by key (under 4), the vector widths and
// the chunks of 256 keys.
const uint32_t RUNS[] = {0, 1, 2, 3, 4, 15, 16, 17, 255, 256, 257, 511, 513, 4097};

struct Case {
  uint32_t m, k;
};

template <class Filter>
void check(const std::vector<Case>& cases, uint32_t seed) {
  const char* const what = FilterTraits<Filter>::NAME;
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
        const auto got = FilterTraits<Filter>::array(batched), want = FilterTraits<Filter>::array(per_key);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << where;
      }
    }
  }
}

template <class Filter>
class InsertBatch : public ::testing::Test {};
TYPED_TEST_SUITE(InsertBatch, TypedFilters::Types, FilterNames);

TYPED_TEST(InsertBatch, InCache) {
  using Traits = FilterTraits<TypeParam>;
  check<TypeParam>({{23003, 8}, {Traits::MIN_M, 3}, {1000, 0}, {100000, Traits::MAX_K}, {997, 5}, {64, 10}}, 1);
}

// Arrays just past the size from which the batch prefetches.
TYPED_TEST(InsertBatch, LargeEnoughToPrefetch) {
  const auto m = static_cast<uint32_t>(8 * bulk::prefetch_past_bytes());
  ASSERT_GT(TypeParam::byte_size_for(m), bulk::prefetch_past_bytes());
  check<TypeParam>({{m, FilterTraits<TypeParam>::TYPICAL_K}}, 4);
}

}  // namespace

}  // namespace filter_bench
