// The false-positive models against what they must reduce to.
#include "peers/fp_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "filters/bloom_filter.h"
#include "peers/peer_table.h"
#include "test_keys.h"

namespace {

using namespace filter_bench::peers;

// Blocks of many bits hold so many keys that their load no longer varies:
// the blocked model tends to the standard one.
TEST(FpModel, LargeBlocksTendToTheStandardBloomRate) {
  for (const uint32_t k : {3u, 7u}) {
    const double standard = standard_bloom_fp(k, 1e7, 1e6);
    EXPECT_NEAR(blocked_bloom_fp(k, 1u << 16, 1e7, 1e6), standard, 0.01 * standard);
    EXPECT_GT(blocked_bloom_fp(k, 64, 1e7, 1e6), blocked_bloom_fp(k, 512, 1e7, 1e6));
    EXPECT_GT(blocked_bloom_fp(k, 512, 1e7, 1e6), standard);
  }
}

// Parquet's sizing rule c = -8 / ln(1 - p^(1/8)) bits per value is the
// split-block rate without the load's spread: p is a lower bound.
TEST(FpModel, SplitBlockAboveItsSizingRule) {
  const double p = 0.005;
  const double bits_per_value = -8 / std::log(1 - std::pow(p, 1.0 / 8));
  const double model = split_block_fp(8, 32, bits_per_value * 1e6, 1e6);
  EXPECT_GT(model, p);
  EXPECT_LT(model, 2 * p);
}

// The probes of an absent key in k bits anywhere, stopping at the first zero
// bit, against the probes bf (such a filter, counting them) makes.
TEST(FpModel, ClassicProbesOfAnAbsentKeyAsAClassicFilterCountsThem) {
  EXPECT_DOUBLE_EQ(classic_probes_absent(7, 1e6, 0), 1);   // empty: the first probe meets a zero
  EXPECT_NEAR(classic_probes_absent(7, 1e6, 1e9), 7, 1e-9);  // full: all k
  EXPECT_DOUBLE_EQ(classic_probes_absent(0, 1e6, 1e5), 0);
  const uint32_t m = 1 << 20, n = m / 10, k = 7;
  filter_bench::BloomFilter bf(m, k);
  const std::vector<unsigned char> present = peers_test::keys(1, n), absent = peers_test::keys(uint64_t{1} << 40, 200000);
  for (std::size_t i = 0; i < n; ++i) bf.insert(&present[i * peers_test::LEN], peers_test::LEN);
  for (std::size_t i = 0; i < absent.size() / peers_test::LEN; ++i) bf.query(&absent[i * peers_test::LEN], peers_test::LEN);
  const double measured = static_cast<double>(bf.access_count) / bf.query_count;
  EXPECT_NEAR(classic_probes_absent(k, m, n) / measured, 1, 0.02) << "bf made " << measured << " probes";
}

TEST(FpModel, Hash32FloorNearNOver2To32) {
  EXPECT_NEAR(hash32_floor(1e7), 1e7 / 4294967296.0, 1e-5);
  EXPECT_GT(hash32_bloom_fp(6, 1e9, 1e8), hash32_floor(1e8));
  EXPECT_GT(hash32_bloom_fp(6, 1e9, 1e8), standard_bloom_fp(6, 1e9, 1e8));
}

TEST(FpModel, BestKOfTheBlockedLayouts) {
  // The register-blocked optimum lies below the standard Bloom one (7 at 10
  // bits per key), the cache-line one at or near it.
  EXPECT_LT(best_blocked_k(64, 10), 7u);
  EXPECT_GE(best_blocked_k(512, 10), 6u);
  EXPECT_LE(best_blocked_k(512, 10), 7u);
  EXPECT_GT(best_blocked_k(64, 16), best_blocked_k(64, 8));
}

}  // namespace
