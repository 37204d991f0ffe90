// The false-positive models against what they must reduce to.
#include "peers/fp_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "peers/peer_table.h"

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
