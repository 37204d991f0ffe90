// A sweep stopped halfway: every statistics file keeps whole lines only, each
// in its format, in the order of the sweep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/sweeps.h"
#include "driver/variants.h"
#include "tests/driver/console_text.h"
#include "tests/support/run_process.h"
#include "tests/support/stat_lines.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

namespace fs = std::filesystem;
using test_support::parse_stat_file;
using test_support::parse_stat_line;
using test_support::read_file;
using test_support::StatKey;
using test_support::StatKind;
using test_support::TempDir;

TEST(StatLines, WholeLinesOnlyInTheirOwnFormat) {
  struct Case {
    StatKind kind;
    std::string line;
  };
  const Case whole[] = {
      {StatKind::QuerySpeed, "22003\t1000\t8\t0.001234\t16207455.429\n"},
      {StatKind::MemoryAccess, "22003\t1000\t8\t20000\t61234\n"},
      {StatKind::FalsePositive, "22003\t1000\t8\t0.000125\n"},
  };
  for (const Case& c : whole) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_stat_line(c.kind, c.line), (StatKey{22003, 1000, 8}));
    // The same key twice is accepted, so the parser checks the format only; the order of the sweep
    // is checked in the interruption test below.
    EXPECT_EQ(parse_stat_file(c.kind, c.line + c.line), (std::vector<StatKey>(2, StatKey{22003, 1000, 8})));
    // Every torn line, alone or after a whole one, is refused.
    for (std::size_t size = 0; size < c.line.size(); ++size)
      EXPECT_FALSE(parse_stat_line(c.kind, c.line.substr(0, size))) << size;
    // Starts at 1, since a tail of size 0 would leave one whole line with nothing torn.
    for (std::size_t size = 1; size < c.line.size(); ++size)
      EXPECT_FALSE(parse_stat_file(c.kind, c.line + c.line.substr(0, size))) << size;
  }
  const Case malformed[] = {
      {StatKind::QuerySpeed, "22003\t1000\t8\t0.00123\t16207455.429\n"},   // five decimals
      {StatKind::QuerySpeed, "22003\t1000\t8\t20000\t61234\n"},            // another file's line
      {StatKind::MemoryAccess, "22003\t1000\t8\t20000\t61234\t\n"},        // a field too many
      {StatKind::MemoryAccess, "22003 1000\t8\t20000\t61234\n"},           // blank, not tab
      {StatKind::FalsePositive, "+22003\t1000\t8\t0.000125\n"},            // sign
      {StatKind::FalsePositive, "22003\t1000\t8\t0.000125\r\n"},           // CR
      {StatKind::FalsePositive, "22003\t1000\t8\t0.000125\n\n"},           // empty line after
  };
  // PrintToString escapes tabs and line ends, which would be invisible in a failure message.
  for (const Case& c : malformed) EXPECT_FALSE(parse_stat_file(c.kind, c.line)) << testing::PrintToString(c.line);
}

constexpr uint32_t KEYS_IN_FILE = 5000;
// bf n: n = first, first + step, ..., last at fixed m and k.
const Sweep& N_SWEEP = *find_sweep(sweeps(), "n");
// Dereferenced during static initialization, so "bf" must be in the variant table: the lookup
// returns null for an unknown word.
const Variant& BF = *find_variant(variants(), "bf");
// The + 1 counts both ends: a sweep from 1000 to 2000 in steps of 20 has 1000 / 20 + 1 = 51
// experiments. N_SWEEP must stay defined above, because globals of one file are initialized in
// order.
const int EXPERIMENTS = static_cast<int>((N_SWEEP.last - N_SWEEP.first) / N_SWEEP.step + 1);

// The key expected on line `experiment` of each file, counted from 0. k goes through handed_k
// because a variant may be handed half of the sweep's k; with n starting at 1000 in steps of 20,
// experiment 3 has n = 1060.
StatKey key_of(int experiment) {
  return {static_cast<int>(N_SWEEP.m), static_cast<int>(N_SWEEP.first + N_SWEEP.step * experiment),
          static_cast<int>(BF.handed_k(N_SWEEP.k))};
}

// Counts line ends, so a torn last line is not counted here; parse_stat_file is what reports it.
int lines_in(const std::string& path) {
  const std::string text = read_file(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// What an uninterrupted run prints from start to congratulations. A stopped run must have printed
// a prefix of it.
std::string full_console_text() {
  std::string s = console_text::START + console_text::progress(KEYS_IN_FILE);
  for (int i = 0; i < EXPERIMENTS; ++i) {
    const StatKey key = key_of(i);
    s += console_text::experiment_text(key.m, key.n, key.k);
  }
  return s + console_text::congrats("bf", "n");
}

// Counts of lines in the three files of "bf".
struct Counts {
  int speed, memory, fp;
};

// bf n, stopped by a signal once `ready` holds for the files written so far.
TEST(Interruption, StoppedSweepLeavesWholeLinesOnly) {
  struct Case {
    const char* what;
    int signal;
    bool (*ready)(const Counts& c);
  };
  // The fp line is the last of an experiment, so fp >= 2 means two finished experiments. In the
  // SIGKILL case speed > fp means that the next experiment has its speed line but not yet its fp
  // line, as with counts 4, 4, 3.
  const Case cases[] = {
      {"SIGINT after two experiments", SIGINT, [](const Counts& c) { return c.fp >= 2; }},
      {"SIGKILL in the false-positive phase of the fourth", SIGKILL,
       [](const Counts& c) { return c.fp >= 3 && c.speed > c.fp; }},
      {"SIGTERM after five experiments", SIGTERM, [](const Counts& c) { return c.fp >= 5; }},
  };
  TempDir base;
  const std::string run_dir = base / "run";
  fs::create_directory(run_dir);
  {
    // The key file goes one level above the directory the sweep runs in. It is closed before any
    // child starts, and fclose is checked because buffered bytes may fail to be written only then.
    std::FILE* f = std::fopen((base / "all.bytes").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(keygen::write_keys(f, keygen::DEFAULT_SEED, KEYS_IN_FILE));
    ASSERT_EQ(std::fclose(f), 0);
  }
  // Same order as kinds and as the fields of Counts; the loops below pair them by index. A variant
  // without a memory file has a null name there, which must not become a std::string.
  const std::string names[] = {BF.query_speed_file, BF.memory_access_file, BF.false_positive_file};
  const StatKind kinds[] = {StatKind::QuerySpeed, StatKind::MemoryAccess, StatKind::FalsePositive};
  const std::string console = full_console_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lines left by the previous case would satisfy ready before the new child had written
    // anything.
    for (const std::string& name : names) fs::remove(run_dir + "/" + name);
    auto counts = [&] {
      // Braces evaluate left to right, so speed is read first and fp last. The files grow
      // meanwhile, but speed can only have risen since, so speed > fp still holds when fp is read.
      return Counts{lines_in(run_dir + "/" + names[0]), lines_in(run_dir + "/" + names[1]),
                    lines_in(run_dir + "/" + names[2])};
    };

    test_support::Child child(FILTER_BENCH_BIN, {"bf", "n"}, run_dir);
    ASSERT_TRUE(child.wait_until([&] { return c.ready(counts()); }, std::chrono::minutes(5)))
        << "the sweep never got there; output: " << child.out();
    // A sweep that had already ended would make the signal checks below meaningless.
    ASSERT_TRUE(child.running()) << "the sweep ended before it could be stopped";
    child.send(c.signal);
    bool timed_out = false;
    const auto result = child.finish(std::chrono::minutes(1), &timed_out);
    EXPECT_FALSE(timed_out);
    // The child must die of the signal itself, not catch it and exit with a code; exit_code is
    // then -1.
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.err, "");
    // Only a prefix is asked for, since output may be cut anywhere or still be buffered when the
    // signal strikes.
    EXPECT_TRUE(console.starts_with(result.out)) << result.out;

    // Lines are written speed, memory, fp per experiment: a stop leaves a
    // prefix of that order.
    const Counts got = counts();
    EXPECT_LT(got.fp, EXPERIMENTS);
    // After three full experiments the allowed counts are 3, 3, 3, then 4, 3, 3, then 4, 4, 3.
    // Something like 3, 4, 3 would mean lines written out of order.
    EXPECT_TRUE((got.speed == got.fp && got.memory == got.fp) ||
                (got.speed == got.fp + 1 && (got.memory == got.fp || got.memory == got.fp + 1)))
        << got.speed << " " << got.memory << " " << got.fp;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      std::string bad;
      const auto lines = parse_stat_file(kinds[i], read_file(run_dir + "/" + names[i]), &bad);
      ASSERT_TRUE(lines.has_value()) << "bad line: " << testing::PrintToString(bad);
      // Line j must belong to experiment j, so a skipped, repeated or swapped experiment fails
      // here even if every line is well formed.
      for (std::size_t j = 0; j < lines->size(); ++j)
        EXPECT_EQ((*lines)[j], key_of(static_cast<int>(j))) << "line " << j;
    }
  }
}

}  // namespace

}  // namespace filter_bench
