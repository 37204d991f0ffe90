// filter_bench as a user runs it: a process in a folder of its own, with the
// key file beside or above it, checked by its whole console text and the
// lines it appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/key_set.h"
#include "driver/sweeps.h"
#include "driver/variants.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"
#include "tests/driver/console_text.h"
#include "tests/driver/sweep_series.h"
#include "tests/support/run_process.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

using test_support::file_exists;
using test_support::read_file;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_file;

// Far fewer keys than the MAX_KEYS slots the program queries, so the slots past these stay zero
// keys, which expected_lines has to count too.
constexpr uint32_t KEYS_IN_FILE = 5000;
using console_text::congrats;
using console_text::SET_FAILED;
using console_text::START;

// Dereferences the lookup unchecked, so the word must be one of the table; sweep below asks the
// same.
const Variant& variant(std::string_view word) { return *find_variant(variants(), word); }
const Sweep& sweep(std::string_view word) { return *find_sweep(sweeps(), word); }
// The memory-access name is null for a row without that file, and a std::string must not be built
// from null.
std::vector<std::string> files_of(const Variant& row) {
  std::vector<std::string> files = {row.query_speed_file, row.false_positive_file};
  if (row.memory_access_file != nullptr) files.push_back(row.memory_access_file);
  return files;
}
const std::vector<std::string> BF_FILES = files_of(variant("bf"));

using sweep_series::Triple;
std::vector<Triple> series(const Sweep& s) { return sweep_series::triples(s); }

// Same seed and count as key_file_text, so the expected lines are computed over the very keys the
// process loads.
std::vector<keygen::FlowKey> file_keys() {
  std::vector<keygen::FlowKey> keys;
  for (uint32_t i = 0; i < KEYS_IN_FILE; ++i) keys.push_back(keygen::flow_key(keygen::DEFAULT_SEED, i));
  return keys;
}

// The key writer needs a FILE, so the text goes through a temporary file; closing it before the
// read flushes what is still buffered.
std::string key_file_text() {
  TempDir dir;
  std::FILE* f = std::fopen((dir / "keys").c_str(), "wb");
  keygen::write_keys(f, keygen::DEFAULT_SEED, KEYS_IN_FILE);
  std::fclose(f);
  return read_file(dir / "keys");
}

// The lines of one experiment, computed here with per-key queries over the
// same slots: 0..2n-1 ten times, then n..MAX_KEYS-1 (zero keys past the
// file's end).
struct Expected {
  std::string memory_access;  // empty for a filter without access_count
  std::string false_positive;
};
template <class Filter>
Expected expected_lines(uint32_t m, uint32_t n, uint32_t k) {
  // Built once per filter class, as a static of a template is separate in each instantiation.
  static const std::vector<keygen::FlowKey> keys = file_keys();
  const keygen::FlowKey zero{};
  auto slot = [&](uint32_t i) { return i < keys.size() ? keys[i].data() : zero.data(); };
  Filter f(m, k);
  for (uint32_t i = 0; i < n; ++i) f.insert(slot(i), KEY_LEN);
  // Ten passes over 2n slots make 20n queries, half of them for inserted keys: n = 700 gives
  // 14000.
  for (int pass = 0; pass < 10; ++pass)
    for (uint32_t i = 0; i < 2 * n; ++i) f.query(slot(i), KEY_LEN);
  char line[128];
  Expected e;
  // The counters are read here, before the false-positive queries below raise them further.
  if constexpr (requires { f.access_count; }) {
    std::snprintf(line, sizeof line, "%u\t%u\t%u\t%u\t%u\n", m, n, k, f.query_count, f.access_count);
    e.memory_access = line;
  }
  uint32_t positives = 0;
  // Starts at n because the slots before it were inserted. With n = 700 this asks 4300 keys one by
  // one.
  for (uint32_t i = n; i < KEYS_IN_FILE; ++i) positives += f.query(slot(i), KEY_LEN) == 1;
  // The slots past the file all hold the same zero key, so one query answers for the lot and its
  // result is multiplied. This needs n to be no larger than KEYS_IN_FILE, or inserted slots would
  // be counted as well.
  if (f.query(zero.data(), KEY_LEN) == 1) positives += MAX_KEYS - KEYS_IN_FILE;
  std::snprintf(line, sizeof line, "%u\t%u\t%u\t%.6f\n", m, n, k, double(positives) / double(MAX_KEYS - n));
  e.false_positive = line;
  return e;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, and it is put back so that a line compares equal to the formatted
  // ones. Empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Checks a query-speed line: m, n, k exact, then seconds with six decimals
// and queries per second with three, consistent with 20n queries.
void expect_query_speed_line(const std::string& line, uint32_t m, uint32_t n, uint32_t k) {
  unsigned lm, ln, lk;
  double seconds, rate;
  char end;
  // The sixth conversion takes the character right after the rate, which must be the newline. A
  // failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(std::sscanf(line.c_str(), "%u\t%u\t%u\t%lf\t%lf%c", &lm, &ln, &lk, &seconds, &rate, &end), 6) << line;
  EXPECT_EQ(end, '\n');
  EXPECT_EQ(lm, m);
  EXPECT_EQ(ln, n);
  EXPECT_EQ(lk, k);
  // m, n and k hold no dot, so the first dot belongs to the seconds and the tab after it ends
  // them.
  const std::size_t dot1 = line.find('.'), tab4 = line.find('\t', dot1);
  EXPECT_EQ(tab4 - dot1 - 1, 6u) << line;
  // The 2 stands for the dot and the newline: "1.500\n" has 6 characters with its dot at 1, which
  // leaves 3 decimals.
  EXPECT_EQ(line.size() - line.rfind('.') - 2, 3u) << line;
  ASSERT_GT(seconds, 0.0);
  // Both numbers were rounded for printing, hence the tolerance of one percent. With n = 700, 0.25
  // s at 56000 a second is 14000 queries, a quotient of 1.
  EXPECT_NEAR(rate * seconds / (20.0 * n), 1.0, 0.01) << line;
}

using console_text::experiment_text;

class FilterBench : public testing::Test {
 protected:
  // base/ holds the parent key file, base/run is the working directory.
  void SetUp() override { std::filesystem::create_directory(run_dir()); }
  std::string run_dir() const { return base_ / "run"; }
  void put_parent_keys() { write_file(base_ / "all.bytes", keys_text()); }
  void put_local_keys() { write_file(run_dir() + "/all.bytes", keys_text()); }
  // The binary can be swapped, so that the same fixture also drives the build whose counter has no
  // frequency.
  test_support::ProcessResult run(const std::vector<std::string>& args, const char* binary = FILTER_BENCH_BIN) {
    return run_process(binary, args, run_dir());
  }
  std::string stat(const std::string& name) const { return read_file(run_dir() + "/" + name); }
  bool has_stat(const std::string& name) const { return file_exists(run_dir() + "/" + name); }

  // Generated on first use and shared by the tests of this process.
  static const std::string& keys_text() {
    static const std::string text = key_file_text();
    return text;
  }

  // googletest makes a new fixture for each test, so the lines appended by one test are not seen
  // by the next.
  TempDir base_;
};

TEST_F(FilterBench, CommandLinesThatRunNoExperiment) {
  put_parent_keys();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string loaded = START + console_text::progress(KEYS_IN_FILE);
  // With fewer than two words the program prints nothing, not even the loading text. With two, the
  // keys are loaded before the words matter, so unknown ones still get the loading and closing
  // texts. Words are case-sensitive, and a third one is ignored.
  const Case cases[] = {
      {{}, ""},
      {{"bf"}, ""},
      {{"bf", "x"}, loaded + congrats("bf", "x")},
      {{"BF", "k"}, loaded + congrats("BF", "k")},
      {{"bloom", "m", "extra"}, loaded + congrats("bloom", "m")},
  };
  for (const Case& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
  }
  for (const std::string& name : BF_FILES) EXPECT_FALSE(has_stat(name)) << name;
}

TEST_F(FilterBench, KeyFilePaths) {
  {  // Both missing: two open failures, then the set failure; nothing written.
    // The blocks of this test build on each other: this one needs both key files absent, the next
    // adds the local one, and the last relies on it still being there.
    const auto result = run({"bf", "k"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "open file ../all.bytes failed!\nopen file all.bytes failed!\n" + SET_FAILED);
  }
  {  // Parent missing, local present.
    put_local_keys();
    const auto result = run({"bf", "x"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "open file ../all.bytes failed!\n" + START + console_text::progress(KEYS_IN_FILE) + congrats("bf", "x"));
  }
  {  // A directory in the parent's place counts as unopenable.
    std::filesystem::create_directory(base_ / "all.bytes");
    const auto result = run({"bf", "x"});
    // rfind from position 0 finds only a match at the very start, so this checks the prefix and
    // leaves the rest of the output open.
    EXPECT_EQ(result.out.rfind("open file ../all.bytes failed!\n" + START, 0), 0u) << result.out;
  }
  for (const std::string& name : BF_FILES) EXPECT_FALSE(has_stat(name)) << name;
}

// The shipped rows, each with the lines its filter class gives.
struct Row {
  // Refers into the variants table instead of copying the row.
  const Variant& variant;
  // A plain function pointer lets rows of different filter classes share one array. Its k is the
  // one already passed through handed_k.
  Expected (*expected)(uint32_t m, uint32_t n, uint32_t k);
};
// MAndNSweepSeries picks twinbit as ROWS[2], so the order matters.
const Row ROWS[] = {
    {variant("bf"), &expected_lines<BloomFilter>},
    {variant("onemem"), &expected_lines<OneMemFilter>},
    {variant("twinbit"), &expected_lines<TwinBitFilter>},
};

TEST_F(FilterBench, KSweepOfEveryVariantWritesExactLinesAndAppendsOnEveryRun) {
  put_parent_keys();
  const std::vector<Triple> triples = series(sweep("k"));
  // Two runs append to the same files, so twice the series is expected.
  const std::size_t lines = 2 * triples.size();
  for (const Row& row : ROWS) {
    const Variant& v = row.variant;
    const std::string word(v.command_word);
    SCOPED_TRACE(word);
    std::string expected_out = START + console_text::progress(KEYS_IN_FILE);
    // The console shows the k the filter receives, not the sweep's: for twinbit a sweep k of 5 is
    // printed as 2.
    for (const Triple& t : triples) expected_out += experiment_text(t.m, t.n, v.handed_k(t.k));
    expected_out += congrats(word, "k");

    // The second run must print the same text and add to the files; one that truncated them would
    // fail the size checks below.
    for (int run_number = 1; run_number <= 2; ++run_number) {
      const auto result = run({word, "k"});
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, expected_out);
    }
    const auto speed = lines_of(stat(v.query_speed_file));
    const auto fp = lines_of(stat(v.false_positive_file));
    ASSERT_EQ(speed.size(), lines);
    ASSERT_EQ(fp.size(), lines);
    std::vector<std::string> memory;
    if (v.memory_access_file != nullptr) {
      memory = lines_of(stat(v.memory_access_file));
      ASSERT_EQ(memory.size(), lines);
    }
    for (std::size_t i = 0; i < lines; ++i) {
      const Triple& t = triples[i % triples.size()];
      const uint32_t k = v.handed_k(t.k);
      const Expected e = row.expected(t.m, t.n, k);
      expect_query_speed_line(speed[i], t.m, t.n, k);
      EXPECT_EQ(fp[i], e.false_positive);
      // Rows without a memory-access file stop here, after their speed and false-positive lines
      // were checked.
      if (memory.empty()) continue;
      EXPECT_EQ(memory[i], e.memory_access);
      unsigned queries = 0, accesses = 0;
      // Skips m, n and k. The zeros set above make a line that does not parse fail the comparison
      // below.
      std::sscanf(memory[i].c_str(), "%*u\t%*u\t%*u\t%u\t%u", &queries, &accesses);
      EXPECT_EQ(queries, 20 * t.n);
      // A query reads memory at least once and at most k times: n = 700 and k = 4 allow 14000 to
      // 56000 accesses.
      EXPECT_GE(accesses, 20 * t.n);
      EXPECT_LE(accesses, 20 * t.n * k);
    }
  }
  // Only the files of the rows exist.
  std::vector<std::string> names;
  // The key file lies one level up, so this folder should hold nothing but stat files. Directory
  // order is unspecified, hence the sorting of both lists.
  for (const auto& entry : std::filesystem::directory_iterator(run_dir())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const Row& row : ROWS)
    for (const std::string& name : files_of(row.variant)) files.push_back(name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(names, files);
}

// The series of the m and n sweeps, run with twinbit so the halved k
// (3 and 4) shows in every line.
TEST_F(FilterBench, MAndNSweepSeries) {
  put_parent_keys();
  const Row& row = ROWS[2];
  const Variant& v = row.variant;
  for (const char* word : {"m", "n"}) {
    SCOPED_TRACE(word);
    // Both sweeps append to the same files, so the lines of m must go before n is run. Removing a
    // file that does not exist is no error, which covers the first round.
    for (const std::string& name : files_of(v)) std::filesystem::remove(run_dir() + "/" + name);
    const auto result = run({std::string(v.command_word), word});
    EXPECT_EQ(result.exit_code, 0);
    const auto speed = lines_of(stat(v.query_speed_file));
    const auto memory = lines_of(stat(v.memory_access_file));
    const auto fp = lines_of(stat(v.false_positive_file));
    const std::vector<Triple> triples = series(sweep(word));
    ASSERT_EQ(fp.size(), triples.size());
    ASSERT_EQ(speed.size(), triples.size());
    ASSERT_EQ(memory.size(), triples.size());
    for (std::size_t i = 0; i < triples.size(); ++i) {
      const Triple& t = triples[i];
      expect_query_speed_line(speed[i], t.m, t.n, v.handed_k(t.k));
      // Computing the expected lines means replaying the whole experiment, so only every tenth
      // point and the last are compared; of 25 points these are 0, 10, 20 and 24. The speed line
      // above is checked at each point.
      if (i % 10 != 0 && i + 1 != triples.size()) continue;  // exact values at a few points
      const Expected e = row.expected(t.m, t.n, v.handed_k(t.k));
      EXPECT_EQ(fp[i], e.false_positive) << "#" << i;
      EXPECT_EQ(memory[i], e.memory_access) << "#" << i;
    }
  }
}

TEST_F(FilterBench, NoCounterFrequencyWritesNothingAndTheSweepGoesOn) {
  put_parent_keys();
  std::string expected_out = START + console_text::progress(KEYS_IN_FILE);
  // The false leaves out the false-positive text, as an experiment without a counter ends before
  // that phase. The sweep's k is used directly, which holds for bf because its k is not halved.
  for (const Triple& t : series(sweep("k"))) expected_out += experiment_text(t.m, t.n, t.k, false);
  expected_out += congrats("bf", "k");
  const auto result = run({"bf", "k"}, FILTER_BENCH_NO_COUNTER_BIN);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, expected_out);
  // Even the bf files must not exist, so an empty file would fail here too.
  for (const std::string& name : BF_FILES) EXPECT_FALSE(has_stat(name)) << name;
}

}  // namespace

}  // namespace filter_bench
