// Batched queries against a per-key replay, a typed table over every filter
// (filter_types.h): for every implementation this
// processor runs, query_batch over runs of keys must write the answers that
// query gives key by key, advance the counters by what those calls add, and
// write nothing past the run. Filters in cache and past the size where the
// batch prefetches (several times the L2 cache), and each path forced on the
// other size through the kernels' own entry points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/internal/bulk_count.h"
#include "tests/filters/filter_types.h"

namespace filter_bench {

namespace {

// Around the short runs answered key by key (under 4), the vector widths (8, 16 keys; steps of 16 and 48), the vector
// kernels' prefetch distance (64 keys, one step more), the scalar prefetch chunks (240, 256 keys) and the block (4096
// keys).
const uint32_t RUNS[] = {0, 1, 2, 3, 4, 15, 16, 17, 47, 48, 49, 63, 64, 65, 80, 81, 241, 257, 4096, 4097, 9001};

std::vector<unsigned char> random_keys(std::mt19937& rng, uint32_t count) {
  std::vector<unsigned char> keys(std::size_t{count} * KEY_LEN);
  for (unsigned char& b : keys) b = static_cast<unsigned char>(rng());
  return keys;
}

// The batch as the filter runs it (the one-call form, or the given
// implementation), or the kernel with prefetching forced.
enum class Path { OneCall, Filter, Prefetch, NoPrefetch };

const char* path_name(Path p) {
  return p == Path::OneCall ? "one call" : p == Path::Filter ? "filter" : p == Path::Prefetch ? "prefetch" : "no prefetch";
}

template <class Filter>
uint32_t run_batch(Filter& f, const unsigned char* keys, uint32_t count, uint8_t* out, bulk::Impl impl, Path p) {
  if (p == Path::OneCall) return f.query_batch(keys, count, out);
  if (p == Path::Filter) return f.query_batch(keys, count, out, impl);
  if constexpr (requires { FilterTraits<Filter>::kernel_query(f, keys, count, out, impl, true); }) {
    return FilterTraits<Filter>::kernel_query(f, keys, count, out, impl, p == Path::Prefetch);
  } else {
    return f.query_batch(keys, count, out, impl);  // no kernel of its own
  }
}

std::vector<uint32_t> minus(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
  return a;
}

struct Case {
  uint32_t m, k, n;  // n of the pool's keys inserted, the pool twice as large
};

// One filter per case: every run is replayed key by key, then batched, over
// a heap block of exactly its keys; answers, counter steps and the bytes
// past the answers are compared.
template <class Filter>
void check(const std::vector<Case>& cases, const std::vector<Path>& paths, uint32_t seed) {
  const char* const what = FilterTraits<Filter>::NAME;
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    const uint32_t pool_keys = 2 * c.n > 9001 ? 2 * c.n : 9001;
    const std::vector<unsigned char> pool = random_keys(rng, pool_keys);
    Filter f(c.m, c.k);
    for (uint32_t i = 0; i < c.n; ++i) f.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
    uint32_t ones = 0, zeros = 0;
    for (const uint32_t count : RUNS) {
      // Starting anywhere, so that runs mix inserted keys and others.
      const uint32_t first = std::uniform_int_distribution<uint32_t>(0, pool_keys - count)(rng);
      std::unique_ptr<unsigned char[]> keys(new unsigned char[std::size_t{count} * KEY_LEN + 1]);
      std::memcpy(keys.get(), pool.data() + std::size_t{first} * KEY_LEN, std::size_t{count} * KEY_LEN);
      std::vector<uint8_t> expected(count);
      const std::vector<uint32_t> before = counters_of(f);
      for (uint32_t i = 0; i < count; ++i)
        expected[i] = static_cast<uint8_t>(f.query(keys.get() + std::size_t{i} * KEY_LEN, KEY_LEN));
      const std::vector<uint32_t> per_key_step = minus(counters_of(f), before);
      uint32_t expected_ones = 0;
      for (const uint8_t a : expected) expected_ones += a;
      ones += expected_ones;
      zeros += count - expected_ones;
      for (const bulk::Impl impl : bulk::available()) {
        for (const Path path : paths) {
          const std::string where = std::string(what) + " " + bulk::name(impl) + " " + path_name(path) +
                                    " m=" + std::to_string(c.m) + " k=" + std::to_string(c.k) +
                                    " run of " + std::to_string(count);
          std::vector<uint8_t> got(count + 16, 0xA5);
          const std::vector<uint32_t> start = counters_of(f);
          const uint32_t positives = run_batch(f, keys.get(), count, got.data(), impl, path);
          EXPECT_EQ(positives, expected_ones) << where;
          EXPECT_EQ(minus(counters_of(f), start), per_key_step) << where;
          for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(got[i], expected[i]) << where << ", key " << i;
          for (uint32_t i = count; i < count + 16; ++i) ASSERT_EQ(got[i], 0xA5) << where << ": wrote past the run";
        }
      }
    }
    // Both answers occur, unless the case cannot give them.
    if (c.k > 0) {
      EXPECT_GT(zeros, 0u) << what << " m=" << c.m << " k=" << c.k;
    }
    if (c.n > 0) {
      EXPECT_GT(ones, 0u) << what << " m=" << c.m << " k=" << c.k;
    }
  }
}

const std::vector<Path> IN_CACHE_PATHS = {Path::OneCall, Path::Filter, Path::Prefetch};
const std::vector<Path> PREFETCHED_PATHS = {Path::OneCall, Path::Filter, Path::NoPrefetch};

template <class Filter>
class QueryBatch : public ::testing::Test {};
TYPED_TEST_SUITE(QueryBatch, TypedFilters::Types, FilterNames);

// The smallest m, one word, no hash objects, the most, and k = 10 at
// m = 64, where onemem's selector and bit hash object 8 give the same value.
TYPED_TEST(QueryBatch, InCache) {
  using Traits = FilterTraits<TypeParam>;
  check<TypeParam>({{23003, 8, 2000}, {Traits::MIN_M, 3, 0}, {63, 3, 10}, {1000, 0, 100},
                    {100000, Traits::MAX_K, 3000}, {997, 5, 150}, {64, 10, 7}},
                   IN_CACHE_PATHS, 1);
}

// Bits for arrays just past the size from which the batch prefetches; 16
// bits per key, so that both answers are common.
TYPED_TEST(QueryBatch, LargeEnoughToPrefetch) {
  const auto m = static_cast<uint32_t>(8 * bulk::prefetch_past_bytes());
  ASSERT_GT(TypeParam::byte_size_for(m), bulk::prefetch_past_bytes());
  check<TypeParam>({{m, FilterTraits<TypeParam>::TYPICAL_K, m / 16}}, PREFETCHED_PATHS, 4);
}

// The one-call form runs the best implementation.
TYPED_TEST(QueryBatch, DefaultFormIsTheBestImplementation) {
  std::mt19937 rng(7);
  const std::vector<unsigned char> pool = random_keys(rng, 3000);
  TypeParam a(23003, 3), b(23003, 3);
  for (uint32_t i = 0; i < 2000; ++i) {
    a.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
    b.insert(pool.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
  }
  std::vector<uint8_t> got_a(3000), got_b(3000);
  EXPECT_EQ(a.query_batch(pool.data(), 3000, got_a.data()), b.query_batch(pool.data(), 3000, got_b.data(), bulk::best()));
  EXPECT_EQ(got_a, got_b);
  EXPECT_EQ(counters_of(a), counters_of(b));
  EXPECT_EQ(a.query_count, 3000u);
}

}  // namespace

}  // namespace filter_bench
