/*
 * Checks that a hardware counter which cannot be opened leaves a marked gap in the results and
 * does not stop the measurement. Both tests build counters from SPECS, whose order fixes the
 * indices used below: 0 is the event that cannot open, 1 the cycle counter. measure_with fills a
 * small filter and times queries on it with those counters. The first test also follows the
 * figures into the CSV header and line.
 */
#include <gtest/gtest.h>

#include <linux/perf_event.h>

#include <span>
#include <vector>

#include "scale/adapters.h"
#include "scale/csv.h"
#include "scale/measure.h"

namespace keygen = filter_bench::keygen;

namespace {

using namespace filter_bench::scale;

// A hardware event number no processor has.
constexpr CounterSpec BOGUS{"bogus_event", PERF_TYPE_HARDWARE, 0xDEAD};
constexpr CounterSpec CYCLES{"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES};
constexpr CounterSpec SPECS[] = {BOGUS, CYCLES};
constexpr TimingSettings QUICK{5, 0.0002, 256};

// The filter and the query stream share one layout, so the stream's present keys are the 4000
// inserted here; the insertion has to come first.
QueryFigures measure_with(const PerfCounters& counters) {
  std::vector<BloomAdapter> filter;
  filter.emplace_back(1 << 16, 4000, 6);
  const KeyLayout layout{keygen::DEFAULT_SEED, 1, 4000};
  insert_all(std::span<BloomAdapter>(filter), layout, 0, 512, [](uint64_t) {});
  QueryStream stream(layout, Mix::mixed, Pick::single, 3);
  return measure_queries(std::span<BloomAdapter>(filter), stream, Timing::independent, QUICK, &counters);
}

TEST(PerfCounters, ACounterThatCannotOpenIsMarkedAndTheRestRuns) {
  const PerfCounters counters(SPECS);
  ASSERT_EQ(counters.size(), 2u);
  EXPECT_FALSE(counters.available(0));
  EXPECT_FALSE(counters.why_unavailable(0).empty());

  const QueryFigures figures = measure_with(counters);
  EXPECT_GT(figures.queries, 0u);
  EXPECT_FALSE(figures.counts_per_query[0].has_value());
  ASSERT_TRUE(figures.accesses_per_query.has_value());

  Row row;
  row.timed = true;
  // One measurement fills all three mixes, so each mix's columns can be checked without timing
  // more.
  row.mixes = {figures, figures, figures};
  const std::string header = csv_header(counters);
  const std::string line = csv_line(row, counters, RunRecord{});
  // The bogus column of each mix reads "unavailable".
  const auto column = [](const std::string& text, const std::string& name) {
    std::size_t index = 0, start = 0;
    for (std::size_t end; (end = text.find(',', start)) != std::string::npos; start = end + 1, ++index)
      if (text.substr(start, end - start) == name) return index;
    return std::string::npos;
  };
  // The header and the line are matched by position: column finds the index of a name, and field
  // skips that many commas in the line.
  const auto field = [](const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find(',', start) + 1;
    return text.substr(start, text.find(',', start) - start);
  };
  for (const char* mix : {"pos", "neg", "mixed"}) {
    const std::size_t i = column(header, std::string(mix) + "_bogus_event");
    ASSERT_NE(i, std::string::npos) << header;
    EXPECT_EQ(field(line, i), "unavailable");
  }

  if (!counters.available(1))
    GTEST_SKIP() << "no cycle counter on this machine (" << counters.why_unavailable(1)
                 << "); only the unavailable path was checked";
  ASSERT_TRUE(figures.counts_per_query[1].has_value());
  EXPECT_GT(*figures.counts_per_query[1], 10.0);  // a query takes far more than 10 cycles
}

// With false, even the cycle counter must stay closed, whatever the machine offers.
TEST(PerfCounters, SwitchedOffOpensNothing) {
  const PerfCounters counters(SPECS, false);
  for (std::size_t i = 0; i < counters.size(); ++i) {
    EXPECT_FALSE(counters.available(i));
    EXPECT_EQ(counters.why_unavailable(i), "switched off");
  }
  EXPECT_FALSE(measure_with(counters).counts_per_query[1].has_value());
}

}  // namespace
