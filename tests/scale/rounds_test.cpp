// The rounds: the order they run the series in, the rounds the floors mark
// disturbed, the median's interval and the noisy mark, and the further
// rounds a noisy row gets within the budget. The runner is driven by fake
// series that answer a table of times and advance a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "scale/csv.h"
#include "scale/rounds.h"
#include "scale/runs.h"

namespace {

using namespace filter_bench::scale;

const double NONE = std::nan("");

// Every series gets its warm-up and one repetition per round; the order
// changes between rounds.
TEST(ScaleRounds, EverySeriesOncePerRoundInAChangingOrder) {
  struct Recorder : Timed {
    std::vector<std::size_t>* log;
    explicit Recorder(std::vector<std::size_t>* l) : log(l) {}
    std::size_t series_count() const override { return 6; }
    double repeat(std::size_t s, uint32_t) override {
      log->push_back(s);
      return 1;
    }
    std::string label() const override { return "recorder"; }
  };
  std::vector<std::size_t> log;
  Recorder recorder(&log);
  Timed* items[] = {&recorder};
  Context context;
  RoundLog rounds;
  run_rounds(items, context, rounds);
  ASSERT_EQ(log.size(), 6u * 6);
  EXPECT_EQ(rounds.disturbed.size(), 5u);
  std::vector<std::vector<std::size_t>> seen;
  for (std::size_t r = 0; r < 6; ++r) {
    std::vector<std::size_t> round(log.begin() + 6 * r, log.begin() + 6 * r + 6);
    seen.push_back(round);
    std::sort(round.begin(), round.end());
    EXPECT_EQ(round, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5})) << "round " << r;
  }
  bool changed = false;
  for (std::size_t r = 2; r < 6; ++r) changed = changed || seen[r] != seen[1];
  EXPECT_TRUE(changed);
}

// An allocation that fails in a series, at its warm-up or in a timed round,
// leaves the rounds naming what that series times; the run's one line names it.
TEST(ScaleRounds, AnAllocationThatFailsNamesTheSeries) {
  struct Failing : Timed {
    uint32_t calls_before_failing;
    explicit Failing(uint32_t calls) : calls_before_failing(calls) {}
    std::size_t series_count() const override { return 2; }
    double repeat(std::size_t, uint32_t) override {
      if (calls_before_failing == 0) throw std::bad_alloc();
      --calls_before_failing;
      return 1;
    }
    std::string label() const override { return "bf sizes m = 4294967295"; }
  };
  for (const uint32_t calls : {0u, 1u, 5u}) {
    Failing failing(calls);
    Timed* items[] = {&failing};
    Context context;
    RoundLog rounds;
    try {
      run_rounds(items, context, rounds);
      ADD_FAILURE() << "no failure after " << calls << " calls";
    } catch (const SeriesOutOfMemory& e) {
      EXPECT_STREQ(e.what(), "bf sizes m = 4294967295") << calls;
    }
  }
}

// Rounds of floor times, and the rounds a 10 % target (allowance 5 %) marks.
TEST(ScaleRounds, TheFloorsMarkTheRoundsThatDepart) {
  using K = FloorKind;
  struct Case {
    const char* what;
    std::vector<FloorRounds> floors;
    std::vector<uint8_t> disturbed;
  } cases[] = {
      {"quiet: every floor within 2 %",
       {{K::independent_reads, {10, 10.1, 9.9, 10.2, 10}},
        {K::dependent_reads, {100, 98, 101, 100, 102}},
        {K::per_key_hash, {12, 12.1, 12, 11.9, 12}}},
       {0, 0, 0, 0, 0}},
      {"round 3: the reads of every size 20 % slower",
       {{K::dependent_reads, {100, 101, 99, 120, 100}},
        {K::dependent_reads, {50, 50, 50.5, 61, 49.5}},
        {K::per_key_hash, {12, 12, 12.1, 12, 11.9}}},
       {0, 0, 0, 1, 0}},
      {"one size alone off: the kind's median does not move",
       {{K::dependent_reads, {100, 101, 99, 130, 100}},
        {K::dependent_reads, {50, 50, 50.5, 50, 49.5}},
        {K::dependent_reads, {200, 201, 199, 200, 202}}},
       {0, 0, 0, 0, 0}},
      {"the reads quiet, the hashes 15 % slower in round 1",
       {{K::independent_reads, {10, 10, 10, 10, 10}},
        {K::per_key_hash, {12, 13.8, 12, 12, 12}},
        {K::per_key_hash, {80, 92, 80, 80.5, 79.5}}},
       {0, 1, 0, 0, 0}},
      {"faster by 12 %: not marked, the median's rounds were the slow ones",
       {{K::bulk_hash, {3, 3, 2.64, 3, 3.03}}},
       {0, 0, 0, 0, 0}},
      {"slow in 3 of 5 rounds: the quiet two are not marked",
       {{K::dependent_reads, {100, 130, 131, 100, 129}}},
       {0, 0, 0, 0, 0}},
      {"the slowest kind counts: reads 15 % faster, hashes 9 % slower",
       {{K::independent_reads, {10, 10, 8.5, 10, 10}}, {K::per_key_hash, {12, 12, 13.1, 12, 12}}},
       {0, 0, 1, 0, 0}},
      {"4 % off stays within the allowance",
       {{K::independent_reads, {10, 10.4, 10, 10, 10}}},
       {0, 0, 0, 0, 0}},
      {"a round the floor did not run in is not judged",
       {{K::dependent_reads, {100, NONE, 100, 100, 140}}},
       {0, 0, 0, 0, 1}},
      {"noisy all along (6-12 % off): only the round that stands out",
       {{K::dependent_reads, {100, 108, 93, 106, 140, 94, 107}}},
       {0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> departures = floor_departures(c.floors, c.disturbed.size());
    EXPECT_EQ(disturbed_rounds(departures, disturbance_allowance(0.10)), c.disturbed);
  }
  // The allowance follows the target: 4 % off is disturbed at a 6 % target.
  const FloorRounds four[] = {{K::independent_reads, {10, 10.4, 10, 10, 10}}};
  EXPECT_EQ(disturbed_rounds(floor_departures(four, 5), disturbance_allowance(0.06)),
            (std::vector<uint8_t>{0, 1, 0, 0, 0}));
  // Without floors no round is marked.
  EXPECT_EQ(disturbed_rounds(floor_departures({}, 3), 0.05), (std::vector<uint8_t>{0, 0, 0}));
}

// The order statistics of the median's interval: [min, max] up to 8
// values, then narrower; over 1, 2, ..., n the interval is
// (n + 1 - 2j) / median.
TEST(ScaleRounds, TheMediansIntervalNarrowsWithMoreRounds) {
  struct Case {
    std::size_t n, j;
  } cases[] = {{1, 1}, {3, 1}, {4, 1}, {5, 1}, {8, 1}, {9, 2}, {10, 2}, {15, 4}, {20, 6}};
  for (const Case& c : cases) {
    std::vector<double> values;
    for (std::size_t i = c.n; i >= 1; --i) values.push_back(static_cast<double>(i));  // unsorted
    const double median = (static_cast<double>(c.n) + 1) / 2;
    EXPECT_DOUBLE_EQ(median_interval(values), (static_cast<double>(c.n) + 1 - 2.0 * c.j) / median) << c.n;
  }
  EXPECT_EQ(median_interval({}), 0);
  // One slow round of nine is outside the interval; of five it is not.
  EXPECT_NEAR(median_interval({100, 101, 99, 140, 100}), 0.41, 1e-9);
  EXPECT_NEAR(median_interval({100, 101, 99, 140, 100, 100, 101, 99, 100}), 0.02, 1e-9);
}

// A series' figures over its kept rounds beside its spread over all.
TEST(ScaleRounds, FiguresRestOnTheKeptRounds) {
  const std::vector<double> ns = {100, 104, 150, 98, 102};
  const RoundFigures f = round_figures(ns, std::vector<uint8_t>{0, 0, 1, 0, 0});
  EXPECT_EQ(f.kept, 4u);
  EXPECT_EQ(f.disturbed, 1u);
  EXPECT_DOUBLE_EQ(f.median, 101);
  EXPECT_DOUBLE_EQ(f.min, 98);
  EXPECT_DOUBLE_EQ(f.max, 104);
  EXPECT_DOUBLE_EQ(f.spread, 6.0 / 101);
  EXPECT_DOUBLE_EQ(f.spread_all, 52.0 / 102);
  EXPECT_DOUBLE_EQ(f.interval, f.spread);  // under 5 rounds: the range
  // Every round disturbed: the figures over all of them, none kept.
  const RoundFigures all = round_figures(ns, std::vector<uint8_t>(5, 1));
  EXPECT_EQ(all.kept, 0u);
  EXPECT_EQ(all.disturbed, 5u);
  EXPECT_DOUBLE_EQ(all.median, 102);
  EXPECT_DOUBLE_EQ(all.spread, all.spread_all);
}

RoundFigures judged(double interval, uint32_t kept) {
  RoundFigures f;
  f.interval = interval;
  f.kept = kept;
  return f;
}

// Noisy, and the further rounds a row wants (5 asked): back to 5 kept, and
// for a row above the target to the next count whose interval is narrower.
TEST(ScaleRounds, NoisyRowsAndTheRoundsTheyWant) {
  struct Case {
    const char* what;
    std::vector<RoundFigures> row;
    uint32_t rounds_run;
    bool noisy;
    uint32_t wanted;
  } cases[] = {
      {"every mix within the target", {judged(0.09, 5), judged(0.02, 5), judged(0.10, 5)}, 5, false, 0},
      {"one mix above it: on to 9", {judged(0.02, 5), judged(0.11, 5), judged(0.03, 5)}, 5, true, 4},
      {"within, but a disturbed round short", {judged(0.04, 4), judged(0.04, 4), judged(0.04, 4)}, 5, false, 1},
      {"two rounds kept: cannot be judged, on to 9", {judged(0, 2), judged(0, 2), judged(0, 2)}, 5, true, 7},
      {"above at 9: on to 12", {judged(0.2, 9), judged(0.2, 9), judged(0.01, 9)}, 9, true, 3},
      {"above at 18: on to 20", {judged(0.2, 18), judged(0.2, 18), judged(0.2, 18)}, 18, true, 2},
      {"above at 17 of 19 run: 20 kept would pass 4 x 5", {judged(0.2, 17), judged(0.2, 17), judged(0.2, 17)}, 19,
       true, 0},
      {"noisy after 4 x the rounds asked: no more", {judged(0.2, 20), judged(0.2, 20), judged(0.2, 20)}, 20, true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_noisy(c.row, 0.10), c.noisy);
    EXPECT_EQ(rounds_wanted(c.row, 0.10, 5, c.rounds_run), c.wanted);
  }
  EXPECT_FALSE(is_noisy(std::vector<RoundFigures>{judged(0.12, 5)}, 0.15));
  // The counts at which the interval narrows.
  const std::pair<uint32_t, uint32_t> next[] = {{0, 9},   {4, 9},   {5, 9},   {8, 9}, {9, 12},
                                                {11, 12}, {12, 14}, {14, 17}, {17, 20}};
  for (const auto& [n, m] : next) EXPECT_EQ(next_narrower(n), m) << n;
}

// A group's further rounds: at most as long as its rounds took, at most half
// of what the run had left when they began; a row is taken only with all
// the rounds it wants, the fewest first.
TEST(ScaleRounds, TheRowsWhoseRoundsTheAllowanceHolds) {
  EXPECT_DOUBLE_EQ(extra_allowance(0, 10, 30), 10);
  EXPECT_DOUBLE_EQ(extra_allowance(4, 10, 30), 6);
  EXPECT_DOUBLE_EQ(extra_allowance(0, 100, 30), 15);  // its rounds took long, but the run has 30 s
  // 1 s a series, 2 floor series: row 1 costs 3 + 2, row 0 then 3 * 4 + 2 * 3 more.
  const RoundsWanted rows[] = {{3, 4}, {3, 1}, {3, 0}, {2, 4}};
  EXPECT_EQ(rows_that_fit(rows, 2, 1, 100), (std::vector<uint8_t>{1, 1, 0, 1}));
  EXPECT_EQ(rows_that_fit(rows, 2, 1, 25), (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(rows_that_fit(rows, 2, 1, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Fake series answering times by round and advancing a fake clock: a
// floor's repetition takes 10 ms, a row's 12.5 ms. Floors: 2 series, their
// times from time(round). Rows: time(row, round, the row's repetitions so
// far).
struct FakeClock {
  uint64_t ns = 0;
};

struct FakeFloors : Timed {
  FakeClock* clock;
  std::function<double(uint32_t)> time;
  explicit FakeFloors(FakeClock* c, std::function<double(uint32_t)> t) : clock(c), time(std::move(t)) {}
  std::size_t series_count() const override { return 2; }
  double repeat(std::size_t s, uint32_t round) override {
    clock->ns += 10'000'000;
    return round == WARM_UP ? 0 : time(round) * static_cast<double>(s + 1);
  }
  std::string label() const override { return "floors"; }
  std::optional<FloorKind> floor_kind(std::size_t s) const override {
    return s == 0 ? FloorKind::independent_reads : FloorKind::dependent_reads;
  }
};

struct FakeRows : Timed {
  FakeClock* clock;
  std::size_t rows, per_row;
  std::function<double(std::size_t, uint32_t, std::size_t)> time;
  std::map<std::size_t, std::vector<std::pair<double, uint32_t>>> timed;  // per series
  FakeRows(FakeClock* c, std::size_t r, std::size_t p, std::function<double(std::size_t, uint32_t, std::size_t)> t)
      : clock(c), rows(r), per_row(p), time(std::move(t)) {}
  std::size_t series_count() const override { return rows * per_row; }
  double repeat(std::size_t s, uint32_t round) override {
    clock->ns += 12'500'000;
    if (round == WARM_UP) return 0;
    const double ns = time(s / per_row, round, timed[s].size());
    timed[s].emplace_back(ns, round);
    return ns;
  }
  std::string label() const override { return "rows"; }
  std::size_t row_of(std::size_t s) const override { return s / per_row; }
  // The row's figures as a cell makes them: over the kept rounds.
  std::vector<RoundFigures> figures(std::size_t row, const RoundLog& log) const {
    std::vector<RoundFigures> out;
    for (std::size_t s = row * per_row; s < (row + 1) * per_row; ++s) {
      std::vector<double> ns;
      std::vector<uint8_t> disturbed;
      for (const auto& [t, round] : timed.at(s)) {
        ns.push_back(t);
        disturbed.push_back(log.is_disturbed(round));
      }
      out.push_back(round_figures(ns, disturbed));
    }
    return out;
  }
  std::size_t rounds_of(std::size_t row) const { return timed.at(row * per_row).size(); }
};

Context fake_context(FakeClock& clock) {
  Context context;
  context.now_ns = [&clock] { return clock.ns; };
  return context;
}

// Round 2 is 30 % slow for the floors and every row: it is marked and left
// out. Row 0 is quiet: one further round gives it 5 kept rounds again. Row 2
// is quiet but for one slow repetition (its fourth) the floors did not see:
// noisy at 5 rounds, not once 9 kept rounds put the slow one outside the
// median's interval. Row 1 alternates 100 and 125 ns: noisy however many
// rounds, it gets further rounds while its next ones fit the group's share.
TEST(ScaleRounds, ADisturbedRoundIsLeftOutAndNoisyRowsGetFurtherRounds) {
  FakeClock clock;
  const auto slow = [](uint32_t round) { return round == 2 ? 1.3 : 1.0; };
  FakeFloors floors(&clock, [&](uint32_t round) { return 10 * slow(round); });
  FakeRows rows(&clock, 3, 2, [&](std::size_t row, uint32_t round, std::size_t nth) {
    const double base = 100 * slow(round);
    if (row == 1) return nth % 2 ? 125 * slow(round) : base;
    if (row == 2 && nth == 3) return 140.0;
    return base + static_cast<double>(nth % 3);
  });
  Timed* items[] = {&rows, &floors};
  const Context context = fake_context(clock);
  RoundLog log;
  log.extra_seconds_left = 1000;
  run_rounds(items, context, log);

  EXPECT_EQ(std::count(log.disturbed.begin(), log.disturbed.end(), 1), 1);
  EXPECT_TRUE(log.is_disturbed(2));

  const std::vector<RoundFigures> quiet = rows.figures(0, log), noisy = rows.figures(1, log),
                                  outlier = rows.figures(2, log);
  EXPECT_EQ(rows.rounds_of(0), 6u);
  EXPECT_EQ(quiet[0].kept, 5u);
  EXPECT_EQ(quiet[0].disturbed, 1u);
  EXPECT_DOUBLE_EQ(quiet[0].median, 101);  // the slow round (132 ns) left out
  EXPECT_GT(quiet[0].spread_all, 0.3);
  EXPECT_FALSE(is_noisy(quiet, context.timing.noise_target));

  EXPECT_EQ(rows.rounds_of(2), 10u);
  EXPECT_EQ(outlier[0].kept, 9u);
  EXPECT_FALSE(is_noisy(outlier, context.timing.noise_target));

  // The group's 5 rounds took 5 x 95 ms, and its further rounds may take as
  // long: one of every series (95 ms, row 0 back to 5 kept), then 4 of rows
  // 1 and 2 and the floors (70 ms each) to 9 kept, where row 2 is done. Row
  // 1 would want 3 more, to 12, at 12 * 11.875 ms, more than the 100 ms left.
  EXPECT_EQ(rows.rounds_of(1), 10u);
  EXPECT_TRUE(is_noisy(noisy, context.timing.noise_target));
  EXPECT_EQ(clock.ns, (95 + 475 + 95 + 4 * 70) * 1'000'000ull);  // warm-up, rounds, further rounds
  EXPECT_NEAR(log.extra_seconds_left, 1000 - 0.375, 1e-9);
  EXPECT_EQ(log.disturbed.size(), 5u + 5);
}

// The run's budget: a group may take half of what is left, and a row is
// taken only with the 4 rounds that take it to 9 (4 x (2 + 2) series at
// 350 / 30 ms, 187 ms): not within half of 100 ms; within half of 500 ms,
// after which the 3 that would take it to 12 (140 ms) pass the 70 ms left.
TEST(ScaleRounds, TheRunsBudgetStopsFurtherRounds) {
  for (const double budget : {0.1, 0.5}) {
    SCOPED_TRACE(budget);
    FakeClock clock;
    FakeFloors floors(&clock, [](uint32_t) { return 10.0; });
    FakeRows rows(&clock, 2, 2, [](std::size_t row, uint32_t, std::size_t nth) {
      return row == 1 && nth % 2 ? 130.0 : 100.0;
    });
    Timed* items[] = {&rows, &floors};
    const Context context = fake_context(clock);
    RoundLog log;
    log.extra_seconds_left = budget;
    run_rounds(items, context, log);
    EXPECT_EQ(rows.rounds_of(0), 5u);  // quiet: no further round
    EXPECT_EQ(rows.rounds_of(1), budget < 0.2 ? 5u : 9u);
    EXPECT_NEAR(log.extra_seconds_left, budget < 0.2 ? budget : budget - 4 * 0.045, 1e-9);
    EXPECT_TRUE(is_noisy(rows.figures(1, log), context.timing.noise_target));
  }

  // No budget: the rounds asked for, and the noisy row marked all the same.
  FakeClock other;
  FakeRows again(&other, 2, 2, [](std::size_t row, uint32_t, std::size_t nth) {
    return row == 1 && nth % 2 ? 130.0 : 100.0;
  });
  Timed* only[] = {&again};
  RoundLog none;
  run_rounds(only, fake_context(other), none);
  EXPECT_EQ(again.rounds_of(1), 5u);
  EXPECT_TRUE(is_noisy(again.figures(1, none), 0.10));
}

// The CSV line of row as column name -> value.
std::map<std::string, std::string> columns(const Row& row, const RunRecord& record) {
  const PerfCounters counters(default_counters(), false);
  auto split = [](const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
  };
  const std::vector<std::string> names = split(csv_header(counters)), values = split(csv_line(row, counters, record));
  EXPECT_EQ(names.size(), values.size());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) out[names[i]] = values[i];
  return out;
}

// A timed row says what its rounds kept and whether it is noisy; an untimed
// one leaves them empty. The settings go into every row.
TEST(ScaleRounds, TheCsvSaysWhatTheRoundsKept) {
  Row row;
  row.mode = "sizes";
  row.variant = "bf";
  row.regime = &regime(Timing::independent);
  row.timed = true;
  for (QueryFigures& f : row.mixes) {
    f.ns_median = 100;
    f.ns_min = 96;
    f.ns_max = 104;
    f.spread_all = 0.5;
    f.interval = 0.08;
  }
  row.rounds_kept = 9;
  row.rounds_disturbed = 2;
  row.noisy = true;
  RunRecord record;
  record.timing.noise_target = 0.07;
  record.timing.round_budget_seconds = 45;
  auto col = columns(row, record);
  EXPECT_EQ(col["pos_spread"], "0.08");
  EXPECT_EQ(col["neg_spread_all"], "0.5");
  EXPECT_EQ(col["mixed_interval"], "0.08");
  EXPECT_EQ(col["rounds_kept"], "9");
  EXPECT_EQ(col["rounds_disturbed"], "2");
  EXPECT_EQ(col["noisy"], "yes");
  EXPECT_EQ(col["noise_target"], "0.07");
  EXPECT_EQ(col["round_budget_s"], "45");
  row.noisy = false;
  EXPECT_EQ(columns(row, record)["noisy"], "no");
  Row untimed;
  untimed.mode = "fp";
  col = columns(untimed, record);
  EXPECT_EQ(col["rounds_kept"], "");
  EXPECT_EQ(col["noisy"], "");
  EXPECT_EQ(col["pos_interval"], "");
}

// A real cell: its rows' counts come from their series, and with nothing
// disturbed the spread over all rounds is the spread.
TEST(ScaleRounds, ACellsRowsCarryTheirRounds) {
  Context context;
  context.timing = TimingSettings{5, 0.0002, 256};
  context.timing.round_budget_seconds = 0;
  const Variant* bf = find_variant("bf");
  ASSERT_NE(bf, nullptr);
  const Job job{"sizes", 1 << 14, 1500, 5, 1, {Pick::single}, {Timing::independent, Timing::dependent}, 10000, 3};
  for (const double target : {1.0, 0.0001}) {
    context.timing.noise_target = target;
    for (const Row& row : bf->run(job, context)) {
      EXPECT_EQ(row.rounds_kept, 5u);
      EXPECT_EQ(row.rounds_disturbed, 0u);
      bool above = false;
      for (const QueryFigures& f : row.mixes) {
        EXPECT_DOUBLE_EQ(f.spread_all, (f.ns_max - f.ns_min) / f.ns_median);
        EXPECT_DOUBLE_EQ(f.interval, f.spread_all);  // 5 rounds: the range
        above = above || f.interval > target;
      }
      EXPECT_EQ(row.noisy, above);
    }
  }
}

}  // namespace
