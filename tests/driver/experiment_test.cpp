// The experiment in process, with keys and a clock of the test's own: exact
// console texts and lines for a test-only fourth variant (TinyFilter, one
// row) and a test-only sweep (one row), both kept out of the shipped tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/experiment.h"
#include "driver/filter_bench.h"
#include "driver/stat_files.h"
#include "driver/sweeps.h"
#include "driver/variants.h"
#include "tests/driver/console_text.h"
#include "tests/driver/sweep_series.h"
#include "tests/driver/tiny_filter.h"
#include "tests/support/run_process.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

using console_text::experiment_text;
using test_support::file_exists;
using test_support::read_file;
using test_support::TempDir;

// The fourth variant: its filter class and this row.
constexpr Variant TINY_ROW = variant_row<TinyFilter>("tiny", KHandedOver::Same, "query_speed_tiny.stat",
                                                    "memory_access_tiny.stat", "fp_tiny.stat");
// A new sweep: this row. k = 2, 5, 8 at m = 4099, n = 700.
constexpr Sweep WIDE_K_SWEEP{"kw", 2, 3, 8, 4099, 700, 0, &sweep_k};

// A counter of 1000 ticks a second that moves 250 ticks at every reading,
// so every timed phase lasts 0.25 s.
int64_t ticks_now = 0;
constexpr Clock QUARTER_SECOND_CLOCK{[](int64_t* frequence) {
                                       *frequence = 1000;
                                       return true;
                                     },
                                     [](int64_t* ticks) {
                                       *ticks = ticks_now;
                                       ticks_now += 250;
                                     }};
constexpr Clock NO_COUNTER{[](int64_t*) { return false; }, [](int64_t*) {}};

std::vector<Key> flow_keys(uint32_t count) {
  std::vector<Key> keys(count);
  for (uint32_t i = 0; i < count; ++i) {
    const keygen::FlowKey key = keygen::flow_key(keygen::DEFAULT_SEED, i);
    std::copy(key.begin(), key.end(), keys[i].bytes);
  }
  return keys;
}

// The lines of one experiment with the quarter-second clock, computed here
// key by key.
struct Lines {
  std::string speed, memory, fp;
};
template <class Filter>
Lines expected_lines(std::span<const Key> keys, uint32_t m, uint32_t n, uint32_t k) {
  Filter f(m, k);
  for (uint32_t i = 0; i < n; ++i) f.insert(keys[i].bytes, KEY_LEN);
  for (int pass = 0; pass < 10; ++pass)
    for (uint32_t i = 0; i < 2 * n; ++i) f.query(keys[i].bytes, KEY_LEN);
  Lines lines{query_speed_line(m, n, k, 0.25, 20.0 * n / 0.25), "", ""};
  if constexpr (requires { f.access_count; }) lines.memory = memory_access_line(m, n, k, f.query_count, f.access_count);
  uint32_t positives = 0;
  for (uint32_t i = n; i < keys.size(); ++i) positives += f.query(keys[i].bytes, KEY_LEN) == 1;
  lines.fp = false_positive_line(m, n, k, double(positives) / double(keys.size() - n));
  return lines;
}

// Each test runs in an empty working directory of its own, where the
// experiments append their lines.
class Experiment : public testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ticks_now = 0;
  }
  void TearDown() override { std::filesystem::current_path(home_); }
  std::string stat(const char* name) const { return read_file(dir_ / name); }

  TempDir dir_;
  std::filesystem::path home_;
};

TEST_F(Experiment, TestOnlyVariantAndSweepAreOneRowEach) {
  ASSERT_EQ(find_variant(variants(), TINY_ROW.command_word), nullptr) << "the test-only row must not ship";
  ASSERT_EQ(find_sweep(sweeps(), WIDE_K_SWEEP.word), nullptr) << "the test-only sweep must not ship";
  const std::vector<Key> keys = flow_keys(6000);
  const Bench bench{keys, QUARTER_SECOND_CLOCK};

  testing::internal::CaptureStdout();
  WIDE_K_SWEEP.run(WIDE_K_SWEEP, TINY_ROW, bench);
  const std::string out = testing::internal::GetCapturedStdout();

  std::string want_out;
  Lines want;
  for (const sweep_series::Triple& t : sweep_series::triples(WIDE_K_SWEEP)) {
    want_out += experiment_text(t.m, t.n, t.k);
    const Lines e = expected_lines<TinyFilter>(keys, t.m, t.n, t.k);
    want.speed += e.speed;
    want.memory += e.memory;
    want.fp += e.fp;
  }
  EXPECT_EQ(out, want_out);
  EXPECT_EQ(stat(TINY_ROW.query_speed_file), want.speed);
  EXPECT_EQ(stat(TINY_ROW.memory_access_file), want.memory);
  EXPECT_EQ(stat(TINY_ROW.false_positive_file), want.fp);
}

// A filter of the shipped shape with a bulk count: the experiment must use
// it for the false-positive phase, and give what per-key queries give.
struct BulkTinyFilter : TinyFilter {
  using TinyFilter::TinyFilter;
  uint32_t count_members(const unsigned char* keys, uint32_t count) {
    ++bulk_calls;
    uint32_t positives = 0;
    for (uint32_t i = 0; i < count; ++i) positives += query(keys + std::size_t{i} * KEY_LEN, KEY_LEN) == 1;
    return positives;
  }
  static inline int bulk_calls = 0;
};
static_assert(BulkCounting<BulkTinyFilter> && !BulkCounting<TinyFilter>);
static_assert(!BulkCounting<PerKey<BulkTinyFilter>>);

// The row's experiment takes the bulk count, its per-key experiment (what
// plain_filter_bench runs) queries key by key; both give the same lines.
TEST_F(Experiment, BulkCountWhenTheFilterHasOneAndNotInThePerKeyExperiment) {
  const std::vector<Key> keys = flow_keys(3000);
  const Variant bulk_row = variant_row<BulkTinyFilter>("bulk", KHandedOver::Half, "speed.stat", nullptr, "fp.stat");
  Variant per_key_row = bulk_row;
  per_key_row.experiment = bulk_row.per_key_experiment;
  const Lines e = expected_lines<TinyFilter>(keys, 2003, 500, 3);
  for (const auto& [row, bulk_calls] : {std::pair<const Variant*, int>{&bulk_row, 1}, {&per_key_row, 0}}) {
    SCOPED_TRACE(bulk_calls == 1 ? "experiment" : "per-key experiment");
    BulkTinyFilter::bulk_calls = 0;
    testing::internal::CaptureStdout();
    row->run(Bench{keys, QUARTER_SECOND_CLOCK}, 2003, 500, 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), experiment_text(2003, 500, 3));
    EXPECT_EQ(BulkTinyFilter::bulk_calls, bulk_calls);
    EXPECT_EQ(stat("speed.stat"), e.speed);
    EXPECT_EQ(stat("fp.stat"), e.fp);
    std::filesystem::remove(dir_ / "speed.stat");
    std::filesystem::remove(dir_ / "fp.stat");
  }
  EXPECT_FALSE(file_exists(dir_ / "memory_access_tiny.stat"));
}

TEST_F(Experiment, NoCounterEndsAfterInsertionAndWritesNothing) {
  const std::vector<Key> keys = flow_keys(3000);
  testing::internal::CaptureStdout();
  TINY_ROW.run(Bench{keys, NO_COUNTER}, 4099, 700, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), experiment_text(4099, 700, 4, false));
  for (const char* name : {TINY_ROW.query_speed_file, TINY_ROW.memory_access_file, TINY_ROW.false_positive_file})
    EXPECT_FALSE(file_exists(dir_ / name)) << name;
}

// The whole program over the shipped rows plus the two test-only ones: a
// loader of the test's own, the new sweep with the new variant and with a
// shipped one, every other word running nothing.
TEST_F(Experiment, FilterBenchMainWalksTheRowsItIsGiven) {
  std::vector<Variant> rows(variants().begin(), variants().end());
  rows.push_back(TINY_ROW);
  std::vector<Sweep> sweep_rows(sweeps().begin(), sweeps().end());
  constexpr Sweep SHORT_SWEEP{"short", 3, 2, 5, 4099, 700, 0, &sweep_k};  // k = 3, 5
  sweep_rows.push_back(SHORT_SWEEP);
  static std::vector<std::string> loaded;
  loaded.clear();
  Program program;
  program.variant_rows = rows;
  program.sweep_rows = sweep_rows;
  program.clock = QUARTER_SECOND_CLOCK;
  program.load = [](const char* path) {
    loaded.emplace_back(path);
    std::free(key_set);
    key_set = static_cast<Key*>(std::calloc(MAX_KEYS, sizeof(Key)));
    const std::vector<Key> keys = flow_keys(5000);
    std::copy(keys.begin(), keys.end(), key_set);
    return 1;
  };
  auto run = [&](std::vector<std::string> words) {
    std::vector<char*> argv = {const_cast<char*>("filter_bench")};
    for (std::string& word : words) argv.push_back(word.data());
    testing::internal::CaptureStdout();
    EXPECT_EQ(filter_bench_main(static_cast<int>(argv.size()), argv.data(), program), 0);
    return testing::internal::GetCapturedStdout();
  };

  EXPECT_EQ(run({"tiny", "short"}),
            experiment_text(4099, 700, 3) + experiment_text(4099, 700, 5) + console_text::congrats("tiny", "short"));
  EXPECT_EQ(loaded, std::vector<std::string>{PARENT_KEY_FILE});
  const std::span<const Key> all(key_set, MAX_KEYS);
  const Lines k3 = expected_lines<TinyFilter>(all, 4099, 700, 3), k5 = expected_lines<TinyFilter>(all, 4099, 700, 5);
  EXPECT_EQ(stat(TINY_ROW.false_positive_file), k3.fp + k5.fp);
  EXPECT_EQ(stat(TINY_ROW.memory_access_file), k3.memory + k5.memory);

  const Variant& twinbit = *find_variant(variants(), "twinbit");
  EXPECT_EQ(run({"twinbit", "short"}),
            experiment_text(4099, 700, 1) + experiment_text(4099, 700, 2) + console_text::congrats("twinbit", "short"));
  EXPECT_EQ(stat(twinbit.query_speed_file), query_speed_line(4099, 700, 1, 0.25, 56000) +
                                                query_speed_line(4099, 700, 2, 0.25, 56000));

  for (const std::vector<std::string>& words : {std::vector<std::string>{"tiny", "kw"}, {"TINY", "short"}})
    EXPECT_EQ(run(words), console_text::congrats(words[0], words[1]));
  std::free(key_set);
  key_set = nullptr;
}

}  // namespace

}  // namespace filter_bench
