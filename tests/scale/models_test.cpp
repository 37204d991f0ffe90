// The false-positive models of filter_scale's rows against rates measured
// on the filters themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "scale/measure.h"
#include "scale/runs.h"

namespace {

using namespace filter_bench::scale;

// The mean rate over many filters of one shape, each over its own keys
// (another key seed) and asked its own absent keys.
double mean_rate(const Variant& v, uint32_t m, uint32_t n, uint32_t filters, uint64_t absent_each) {
  Context context;
  context.timing = TimingSettings{5, 0.0002, 256};
  double sum = 0;
  for (uint32_t f = 0; f < filters; ++f)
    sum += v.run(Job{"fp", m, n, 0, 1, {}, {}, absent_each, 1000 + f}, context).front().fp_rate;
  return sum / filters;
}

// LevelDB's probes from one 32-bit hash run through the step's orbit: at
// 64 bits a key of k = 30 reaches few distinct bits. The model counts
// them; the ideal form would say 2e-13 at one key.
TEST(ScaleModels, LevelDbAtSixtyFourBitsIsNearWhatItMeasures) {
  const Variant* leveldb = find_variant("leveldb");
  if (leveldb == nullptr) GTEST_SKIP() << "built without libleveldb-dev";
  struct Case {
    uint32_t n;
    double within;  // measured / model and model / measured at most
  } cases[] = {{1, 3}, {8, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    const double model = leveldb->fp_model(64, c.n, 0);
    const double measured = mean_rate(*leveldb, 64, c.n, 1500, 1000);
    EXPECT_LT(measured / model, c.within) << measured << " measured, model " << model;
    EXPECT_LT(model / measured, c.within) << measured << " measured, model " << model;
  }
  // Where every orbit is longer than k the model is the ideal form (its
  // finite (1 - k / bits)^n for the exponential, 0.2 % apart here).
  const double bits = 4194440, n = 209722, k = 13;
  const double floor = -std::expm1(n * std::log1p(-std::ldexp(1.0, -32)));
  EXPECT_NEAR(leveldb->fp_model(4194440, 209722, 0), floor + (1 - floor) * std::pow(1 - std::exp(-k * n / bits), k),
              5e-3 * leveldb->fp_model(4194440, 209722, 0));
}

// twinbit's word index and first bit come from one hash value: at W =
// 65,536 words (m = 4194240) every first bit lies in one class modulo
// gcd(W, 64) = 64, and the rate is 2 to 5 times the ideal form's. The
// model with that class effect lies within 5 % of 10,000,000 absent keys.
TEST(ScaleModels, TwinbitAtAWordCountSharingFactorsWith64) {
  const Variant& twinbit = *find_variant("twinbit");
  Context context;
  context.timing = TimingSettings{5, 0.0002, 256};
  const uint32_t m = 4194240;
  for (const double bpk : {10.0, 16.0}) {
    SCOPED_TRACE(std::to_string(bpk) + " bits per key");
    const uint32_t n = static_cast<uint32_t>(m / bpk);
    const Row row = twinbit.run(Job{"fp", m, n, 3, 1, {}, {}, 10000000, 7}, context).front();
    const double model = twinbit.fp_model(m, n, 3);
    EXPECT_NEAR(model, row.fp_rate, 0.05 * row.fp_rate) << "measured " << row.fp_rate << ", model " << model;
  }
}

// libbloom sizes itself: its model takes the k it picks.
TEST(ScaleModels, LibbloomsModelIsTheStandardRateAtItsOwnK) {
  const Variant* libbloom = find_variant("libbloom");
  if (libbloom == nullptr) GTEST_SKIP() << "built without libbloom-dev";
  Context context;
  context.timing = TimingSettings{5, 0.0002, 256};
  for (const uint32_t m : {1u << 20, 3000000u}) {
    const uint32_t n = m / 10;
    const Row row = libbloom->run(Job{"fp", m, n, 0, 1, {}, {}, 2000000, 5}, context).front();
    SCOPED_TRACE("m = " + std::to_string(m) + ", k = " + std::to_string(row.k));
    EXPECT_EQ(row.k, 7u);
    const double model = libbloom->fp_model(m, n, row.k);
    EXPECT_NEAR(model, row.fp_rate, 0.05 * model) << "measured " << row.fp_rate;
  }
}

}  // namespace
