#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scale/runs.h"

namespace {

using namespace filter_bench::scale;

constexpr uint32_t MAX_M = 4294967295u;  // 2^32 - 1: positions are 32-bit

// Each filter is 512 MiB; a sparse insert set keeps the run short.
TEST(HugeFilters, TheLargestSizeBuildsAndAnswers) {
  Context context;
  context.timing = TimingSettings{5, 0.0002, 256};
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    const uint32_t n = 20000;
    if (const auto why = v.cannot_build(MAX_M, n, v.sizes_k)) {
      EXPECT_EQ(std::string(v.name), "libbloom") << *why;  // its bit count is an int
      continue;
    }
    const Job job{"sizes", MAX_M, n, v.sizes_k, 1, {Pick::single}, {Timing::independent}, 100000, 9};
    const std::vector<Row> rows = v.run(job, context);
    ASSERT_EQ(rows.size(), 1u);
    const Row& row = rows[0];
    EXPECT_EQ(row.filter_bytes, v.bytes_for(MAX_M, n));
    EXPECT_EQ(row.mixes[0].answered_one, row.mixes[0].queries);
    EXPECT_EQ(row.mixes[0].false_negatives + row.mixes[2].false_negatives, 0u);
    // A filter that sizes itself from n (the fuse filter, LevelDB's) need
    // not take the 2^32 bits; the others hold the whole array.
    if (std::string(v.k_policy) != "own")
      EXPECT_EQ(row.filter_bytes, uint64_t{1} << 29);  // m / 8 + 1 bytes, or m / 64 + 1 words
    else if (row.filter_bytes < (uint64_t{1} << 28))
      continue;
    EXPECT_EQ(row.mixes[1].answered_one, 0u);  // 20,000 keys in 2^32 bits
    EXPECT_LT(row.fp_rate, 1e-4);
  }
}

}  // namespace
