// clock_probe: its chain is one cycle per addition (counted with the cycle
// counter, where the machine has one), and its command line.
#include <gtest/gtest.h>

#include <linux/perf_event.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scale/perf_counters.h"
#include "tests/support/run_process.h"
#include "core/clock_chain.h"

namespace scale = filter_bench::scale;

namespace {

namespace chain = filter_bench::clock_chain;
using Outcome = test_support::ProcessResult;

// The one event counted; its place in this array is the index 0 passed to available, counted and
// total below.
constexpr scale::CounterSpec CYCLES[] = {{"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES}};

// The probe reads additions per nanosecond as the clock: that holds only if
// each addition costs one cycle. Counted, not timed: user-space cycles of the
// chain alone, the fewest of several chains (an interrupt adds, never takes).
TEST(ClockChain, TakesOneCyclePerAddition) {
  const scale::PerfCounters counters(CYCLES);
  if (!counters.available(0)) GTEST_SKIP() << "no cycle counter: " << counters.why_unavailable(0);
  // Stands for "no count yet": it is only replaced, never computed with, so the exact comparison
  // after the loop is sound.
  double fewest = 1e30;
  uint64_t sum = 1;
  for (int rep = 0; rep < 15; ++rep) {
    scale::CounterSample begin, end;
    counters.read(begin);
    // The 3 is the amount each addition adds, not a number of rounds: a chain raises sum by 3 *
    // ADDS, yet costs are divided by ADDS alone. Passing sum back in links the chains.
    sum = chain::run(sum, 3);
    counters.read(end);
    scale::CounterTotals totals;
    totals.add(begin, end);
    // A repetition in which the counter did not count is left out, as its total could pass for the
    // fewest.
    if (totals.counted(0)) fewest = std::min(fewest, totals.total(0));
  }
  // From 1, fifteen chains give 1 + 45 * ADDS, which shows that the additions were really carried
  // out.
  EXPECT_EQ(sum, 1 + 15 * 3 * chain::ADDS);
  if (fewest == 1e30) GTEST_SKIP() << "the cycle counter was never scheduled";
  const double per_add = fewest / static_cast<double>(chain::ADDS);
  std::printf("cycles per addition: %.3f (fewest of 15 chains)\n", per_add);
  EXPECT_GT(per_add, 0.95);
  EXPECT_LT(per_add, 1.10);
}

// Runs the tool in a scratch directory that is gone on return. A timeout is a non-fatal failure,
// because ASSERT_ macros cannot be used in a function that returns a value.
Outcome probe(const std::vector<std::string>& args) {
  const test_support::TempDir scratch;
  test_support::RunOptions options;
  options.input_file = "/dev/null";
  // Without this, the default of 24 hours would let a hung probe block the tests.
  options.timeout = std::chrono::seconds(60);
  const Outcome r = test_support::run_process(CLOCK_PROBE_PATH, args, scratch.path(), options);
  EXPECT_FALSE(r.timed_out) << "clock_probe still running after a minute; killed";
  return r;
}

TEST(ClockProbe, PrintsOneClockInGigahertz) {
  const Outcome out = probe({"--reps", "3"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  ASSERT_FALSE(out.out.empty());
  EXPECT_EQ(out.out.back(), '\n');
  // The first newline is also the last character, so there is exactly one line.
  EXPECT_EQ(out.out.find('\n'), out.out.size() - 1);
  char* end = nullptr;
  const double ghz = std::strtod(out.out.c_str(), &end);
  // strtod must stop right at the newline: "3.2 GHz\n" would leave " GHz\n" and fail.
  EXPECT_EQ(std::string(end), "\n");
  EXPECT_GT(ghz, 0.05);
  EXPECT_LT(ghz, 20.0);
}

TEST(ClockProbe, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--reps", "0"}, "clock_probe: invalid count '0': expected 1 to 1000. Try 'clock_probe --help'.\n"},
      {{"--reps", "1001"}, "clock_probe: invalid count '1001': expected 1 to 1000. Try 'clock_probe --help'.\n"},
      {{"-r", "x"}, "clock_probe: invalid count 'x': expected 1 to 1000. Try 'clock_probe --help'.\n"},
      {{"--reps"}, "clock_probe: option '--reps' needs an argument. Try 'clock_probe --help'.\n"},
      {{"-q"}, "clock_probe: unknown option '-q'. Try 'clock_probe --help'.\n"},
      {{"extra"}, "clock_probe: unexpected argument 'extra'. Try 'clock_probe --help'.\n"},
  };
  // The counts 0 and 1001 lie just outside the accepted range at either end.
  for (const auto& c : cases) {
    const Outcome out = probe(c.args);
    EXPECT_EQ(out.exit_code, 2) << c.args[0];
    EXPECT_EQ(out.err, c.err);
    EXPECT_EQ(out.out, "");
  }
  const Outcome help = probe({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind from position 0 matches only at the start, so more help text may follow.
  EXPECT_EQ(help.out.rfind("Usage: clock_probe [--reps N]\n", 0), 0u);
}

}  // namespace
