// The blocked layouts' batched queries against their per-key ones at every
// number of eight-bit groups k takes (the AVX2 tests build k bits eight
// lanes at a time), with every kernel this processor runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/cache_line_blocked.h"
#include "peers/register_blocked.h"
#include "test_keys.h"

namespace {

using namespace filter_bench::peers;
using peers_test::LEN;

template <class Filter>
void expect_batched_as_per_key(const char* what) {
  const std::size_t n = 3000, asked = 5000;
  const auto keys = peers_test::keys(0, n);
  const auto questions = peers_test::keys(n / 2, asked);  // a tenth of them present
  for (const uint32_t k : {1u, 5u, 8u, 9u, 16u, 17u, 25u, 32u}) {
    Filter f(12 * n, k);
    for (std::size_t i = 0; i < n; ++i) f.insert(&keys[i * LEN], LEN);
    std::vector<uint8_t> per_key(asked);
    std::size_t ones = 0;
    for (std::size_t i = 0; i < asked; ++i) ones += per_key[i] = f.query(&questions[i * LEN], LEN);
    ASSERT_GT(ones, 0u);
    ASSERT_LT(ones, asked);  // both answers occur
    for (const Kernel kernel : filter_bench::bulk::available()) {
      std::vector<uint8_t> batched(asked, 2);
      f.query_batch(questions.data(), LEN, asked, batched.data(), kernel);
      std::size_t differ = 0;
      for (std::size_t i = 0; i < asked; ++i) differ += batched[i] != per_key[i];
      EXPECT_EQ(differ, 0u) << what << ", k = " << k << ", " << filter_bench::bulk::name(kernel);
    }
  }
}

TEST(BlockedKernels, BatchedAnswersArePerKeyAtEveryK) {
  expect_batched_as_per_key<RegisterBlocked<Xxh3>>("register-blocked, XXH3");
  expect_batched_as_per_key<RegisterBlocked<Lookup2Pair>>("register-blocked, lookup2");
  expect_batched_as_per_key<CacheLineBlocked<Xxh3>>("cache-line-blocked, XXH3");
  expect_batched_as_per_key<CacheLineBlocked<Lookup2Pair>>("cache-line-blocked, lookup2");
}

}  // namespace
