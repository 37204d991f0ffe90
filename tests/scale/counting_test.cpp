#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "scale/adapters.h"
#include "scale/measure.h"
#include "scale/options.h"
#include "scale/runs.h"
#ifdef FILTER_SCALE_LIBBLOOM
#include "scale/libbloom_adapter.h"
#endif

namespace keygen = filter_bench::keygen;

namespace {

using namespace filter_bench::scale;

constexpr TimingSettings QUICK{5, 0.0002, 256};

// Every variant of the table, every size of a small series: inserted keys
// always answer 1, in both timing modes; the figures add up.
TEST(ScaleRuns, NoFalseNegativesAtAnySize) {
  Context context;
  context.timing = QUICK;
  for (const Variant& v : variants()) {
    for (const uint32_t m : size_series(1 << 12, 1 << 20)) {
      const uint32_t n = m / 10;
      const uint32_t k = v.sizes_k;
      if (v.cannot_build(m, n, k)) continue;  // libbloom below 1000 keys
      SCOPED_TRACE(std::string(v.name) + " m = " + std::to_string(m));
      const Job job{"sizes", m, n, k, 1, {Pick::single}, {Timing::independent, Timing::dependent}, 20000, 5};
      const std::vector<Row> rows = v.run(job, context);
      ASSERT_EQ(rows.size(), 2u);
      for (const Row& row : rows) {
        const QueryFigures& pos = row.mixes[0];
        const QueryFigures& neg = row.mixes[1];
        const QueryFigures& mixed = row.mixes[2];
        EXPECT_GT(pos.queries, 0u);
        EXPECT_EQ(pos.present, pos.queries);
        EXPECT_EQ(pos.answered_one, pos.queries);
        EXPECT_EQ(neg.present, 0u);
        EXPECT_EQ(mixed.false_negatives + pos.false_negatives, 0u);
        EXPECT_GE(mixed.answered_one, mixed.present);
        EXPECT_NEAR(static_cast<double>(mixed.present) / mixed.queries, 0.5, 0.1);
        EXPECT_EQ(pos.counted_queries, pos.queries);
        EXPECT_LT(row.fp_rate, 0.1);  // about 1 % at 10 bits per key
      }
    }
  }
}

// Replays the stream that measure_queries drew (same seed, same batches,
// warm-up skipped, the same pick by the previous answer) with per-key
// queries on an identical filter, reading its counters around each query.
template <class Adapter>
void expect_counters_match_per_key_queries(uint32_t filters, Timing timing) {
  const uint32_t m = 1 << 14, n = 1500, k = 5;
  const KeyLayout layout{keygen::DEFAULT_SEED, filters, n};
  auto build = [&] {
    std::vector<Adapter> set;
    for (uint32_t f = 0; f < filters; ++f) set.emplace_back(m, n, k);
    insert_all(std::span<Adapter>(set), layout, 0, 512, [](uint64_t) {});
    return set;
  };
  std::vector<Adapter> measured = build(), reference = build();
  const Pick pick = filters > 1 ? Pick::uniform : Pick::single;
  QueryStream stream(layout, Mix::mixed, pick, 1234, 0);
  const QueryFigures figures = measure_queries(std::span<Adapter>(measured), stream, timing, QUICK, nullptr);

  QueryStream replay(layout, Mix::mixed, pick, 1234, 0);
  const bool dependent = timing == Timing::dependent;
  std::vector<Slot> slots(dependent ? 2 * QUICK.batch : QUICK.batch);
  for (uint64_t skipped = 0; skipped < figures.warm_up_queries; skipped += QUICK.batch)
    replay.fill(slots.data(), slots.size());
  // Each timed repetition follows an untimed pass, which the replay asks
  // and leaves out of its sums as the measurement does.
  ASSERT_EQ(figures.runs.size(), QUICK.repetitions);
  uint64_t queries = 0, accesses = 0, ones = 0;
  for (const auto& [untimed, timed] : figures.runs) {
    EXPECT_GT(untimed, 0u);
    for (uint64_t done = 0; done < untimed + timed; done += QUICK.batch) {
      const bool counted = done >= untimed;
      replay.fill(slots.data(), slots.size());
      uint32_t previous = 0;  // each batch starts afresh
      for (uint32_t i = 0; i < QUICK.batch; ++i) {
        const Slot& s = slots[dependent ? 2 * i + previous : i];
        Adapter& f = reference[s.filter];
        const uint32_t q0 = f.queries(), a0 = f.accesses().value_or(0);
        const int answer = f.query(s.key.data());
        previous = static_cast<uint32_t>(answer) & 1;
        EXPECT_EQ(f.queries() - q0, 1u);
        if (!counted) continue;
        ++queries;
        ones += answer == 1;
        accesses += f.accesses().value_or(0) - a0;
      }
    }
  }
  EXPECT_EQ(queries, figures.queries);
  EXPECT_EQ(figures.counted_queries, figures.queries);
  EXPECT_EQ(figures.answered_one, ones);
  EXPECT_EQ(figures.counted_accesses, accesses);
  ASSERT_TRUE(figures.accesses_per_query.has_value());
  EXPECT_DOUBLE_EQ(*figures.accesses_per_query, static_cast<double>(accesses) / queries);
}

TEST(ScaleCounting, AccessesEqualPerKeyQueries) {
  for (const uint32_t filters : {1u, 3u}) {
    for (const Timing timing : {Timing::independent, Timing::dependent, Timing::batched}) {
      SCOPED_TRACE(std::to_string(filters) + " filters, " + timing_name(timing));
      expect_counters_match_per_key_queries<BloomAdapter>(filters, timing);
      expect_counters_match_per_key_queries<OneMemAdapter>(filters, timing);
      expect_counters_match_per_key_queries<TwinBitAdapter>(filters, timing);
    }
  }
}

#ifdef FILTER_SCALE_LIBBLOOM
TEST(ScaleCounting, LibbloomHasNoAccessCounterAndItsOwnSize) {
  LibbloomAdapter f(100000, 10000, 0);
  EXPECT_EQ(f.bits(), 100000u);  // m bits for n keys, as asked
  EXPECT_EQ(f.k(), 7u);          // ceil(ln 2 * 10)
  EXPECT_FALSE(f.accesses().has_value());
  EXPECT_TRUE(LibbloomAdapter::cannot_build(100000, 999, 0).has_value());
}
#endif

}  // namespace
