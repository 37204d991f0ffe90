// The false-positive rate's 95 % interval: Wilson's on the absent keys, or
// the spread from filter to filter where that is wider.
#include "scale/fp_interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scale/runs.h"

namespace {

using namespace filter_bench::scale;

TEST(ScaleFpInterval, WilsonOnSmallCounts) {
  struct Case {
    uint64_t hits, trials;
    double low, high;  // published values of the 95 % score interval
  } cases[] = {{5, 100, 0.02154, 0.11175}, {0, 10, 0, 0.27753}, {10, 10, 0.72247, 1}, {100, 10000, 0.00823, 0.01215}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hits) + " of " + std::to_string(c.trials));
    const Interval w = wilson(c.hits, c.trials);
    EXPECT_NEAR(w.low, c.low, 5e-5);
    EXPECT_NEAR(w.high, c.high, 5e-5);
    EXPECT_STREQ(w.method, "wilson");
  }
}

// Rates of other filters that differ by no more than their absent keys do
// leave Wilson's interval; a real spread between filters widens it.
TEST(ScaleFpInterval, TheFiltersSpreadWhenWider) {
  const std::vector<double> alike = {0.0100, 0.0101, 0.0099, 0.0100, 0.0100};
  EXPECT_STREQ(fp_interval(100, 10000, alike, 10000).method, "wilson");
  // Variance 4.25e-6 against a binomial 9.9e-7: 4.3 times, past chi-square's
  // 99 % point over 4 degrees of freedom (13.277 / 4 = 3.32).
  const std::vector<double> apart = {0.0075, 0.0125, 0.0085, 0.0115, 0.0100};
  const Interval f = fp_interval(100, 10000, apart, 10000);
  EXPECT_STREQ(f.method, "filters");
  const double half = Z95 * std::sqrt(4.25e-6 - 0.01 * 0.99 / 10000 + 0.01 * 0.99 / 10000);
  EXPECT_NEAR(f.low, 0.01 - half, 1e-7);
  EXPECT_NEAR(f.high, 0.01 + half, 1e-7);
  EXPECT_STREQ(fp_interval(100, 10000, std::vector<double>{0.02}, 10000).method, "wilson") << "one rate: no spread";
  // 3.1 times the binomial variance: within what absent keys explain.
  const std::vector<double> near = {0.0077, 0.0123, 0.0089, 0.0111, 0.0100};
  EXPECT_STREQ(fp_interval(100, 10000, near, 10000).method, "wilson");
}

// onemem at 2^16 bits holds 1,025 words: one filter's rate moves by about
// 5 % with its words' loads, far more than 1,000,000 absent keys show. The
// row's interval is the filters' and holds the mean of 24 other filters;
// at 2^25 bits the absent keys' own interval is the wider.
TEST(ScaleFpInterval, ASmallBlockedFilterCarriesTheFiltersSpread) {
  const Variant& onemem = *find_variant("onemem");
  Context context;
  context.timing = TimingSettings{5, 0.0002, 256};
  const uint32_t m = 1 << 16, n = m / 10;
  const Row row = onemem.run(Job{"fp", m, n, 6, 1, {}, {}, 1000000, 21}, context).front();
  EXPECT_EQ(row.fp_interval, "filters");
  EXPECT_EQ(row.fp_false_positives, static_cast<uint64_t>(std::llround(row.fp_rate * 1000000)));
  double mean = 0;
  for (uint64_t seed = 100; seed < 124; ++seed)
    mean += onemem.run(Job{"fp", m, n, 6, 1, {}, {}, 200000, seed}, context).front().fp_rate / 24;
  EXPECT_LE(row.fp_low, mean);
  EXPECT_GE(row.fp_high, mean);
  const Interval w = wilson(row.fp_false_positives, 1000000);
  EXPECT_GT(row.fp_high - row.fp_low, 2 * (w.high - w.low));

  const Row large = onemem.run(Job{"fp", 1u << 25, (1u << 25) / 10, 6, 1, {}, {}, 1000000, 21}, context).front();
  EXPECT_EQ(large.fp_interval, "wilson");
}

}  // namespace
