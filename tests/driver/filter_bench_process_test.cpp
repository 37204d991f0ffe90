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

#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"
#include "tests/driver/console_text.h"
#include "tests/support/run_process.h"
#include "tools/key_generator.h"

namespace {

using test_support::file_exists;
using test_support::read_file;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_file;

constexpr uint32_t KEYS_IN_FILE = 5000;
constexpr uint32_t MAX_KEYS = 8000000;
using console_text::congrats;
using console_text::SET_FAILED;
using console_text::START;
const std::string BF_FILES[] = {"query_speed_BF.stat", "memory_access_BF.stat", "fp_BF.stat"};


std::vector<keygen::FlowKey> file_keys() {
  std::vector<keygen::FlowKey> keys;
  for (uint32_t i = 0; i < KEYS_IN_FILE; ++i) keys.push_back(keygen::flow_key(keygen::DEFAULT_SEED, i));
  return keys;
}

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
  static const std::vector<keygen::FlowKey> keys = file_keys();
  const keygen::FlowKey zero{};
  auto slot = [&](uint32_t i) { return i < keys.size() ? keys[i].data() : zero.data(); };
  Filter f(m, k);
  for (uint32_t i = 0; i < n; ++i) f.insert(slot(i), 13);
  for (int pass = 0; pass < 10; ++pass)
    for (uint32_t i = 0; i < 2 * n; ++i) f.query(slot(i), 13);
  char line[128];
  Expected e;
  if constexpr (requires { f.access_count; }) {
    std::snprintf(line, sizeof line, "%u\t%u\t%u\t%u\t%u\n", m, n, k, f.query_count, f.access_count);
    e.memory_access = line;
  }
  uint32_t positives = 0;
  for (uint32_t i = n; i < KEYS_IN_FILE; ++i) positives += f.query(slot(i), 13) == 1;
  if (f.query(zero.data(), 13) == 1) positives += MAX_KEYS - KEYS_IN_FILE;
  std::snprintf(line, sizeof line, "%u\t%u\t%u\t%.6f\n", m, n, k, double(positives) / double(MAX_KEYS - n));
  e.false_positive = line;
  return e;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Checks a query-speed line: m, n, k exact, then seconds with six decimals
// and queries per second with three, consistent with 20n queries.
void expect_query_speed_line(const std::string& line, uint32_t m, uint32_t n, uint32_t k) {
  unsigned lm, ln, lk;
  double seconds, rate;
  char end;
  ASSERT_EQ(std::sscanf(line.c_str(), "%u\t%u\t%u\t%lf\t%lf%c", &lm, &ln, &lk, &seconds, &rate, &end), 6) << line;
  EXPECT_EQ(end, '\n');
  EXPECT_EQ(lm, m);
  EXPECT_EQ(ln, n);
  EXPECT_EQ(lk, k);
  const std::size_t dot1 = line.find('.'), tab4 = line.find('\t', dot1);
  EXPECT_EQ(tab4 - dot1 - 1, 6u) << line;
  EXPECT_EQ(line.size() - line.rfind('.') - 2, 3u) << line;
  ASSERT_GT(seconds, 0.0);
  EXPECT_NEAR(rate * seconds / (20.0 * n), 1.0, 0.01) << line;
}

std::string experiment_text(uint32_t m, uint32_t n, uint32_t k, bool timed = true) {
  std::string s = "Starting to test query speed:" + std::to_string(m) + "," + std::to_string(n) + "," +
                  std::to_string(k) + "\n";
  if (timed) s += "Starting to test FP rate:" + std::to_string(m) + "," + std::to_string(n) + "," + std::to_string(k) + "\n";
  return s;
}

class FilterBench : public testing::Test {
 protected:
  // base/ holds the parent key file, base/run is the working directory.
  void SetUp() override { std::filesystem::create_directory(run_dir()); }
  std::string run_dir() const { return base_ / "run"; }
  void put_parent_keys() { write_file(base_ / "all.bytes", keys_text()); }
  void put_local_keys() { write_file(run_dir() + "/all.bytes", keys_text()); }
  test_support::ProcessResult run(const std::vector<std::string>& args, const char* binary = FILTER_BENCH_BIN) {
    return run_process(binary, args, run_dir());
  }
  std::string stat(const std::string& name) const { return read_file(run_dir() + "/" + name); }
  bool has_stat(const std::string& name) const { return file_exists(run_dir() + "/" + name); }

  static const std::string& keys_text() {
    static const std::string text = key_file_text();
    return text;
  }

  TempDir base_;
};

TEST_F(FilterBench, CommandLinesThatRunNoExperiment) {
  put_parent_keys();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string loaded = START + console_text::progress(KEYS_IN_FILE);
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
    EXPECT_EQ(result.out.rfind("open file ../all.bytes failed!\n" + START, 0), 0u) << result.out;
  }
  for (const std::string& name : BF_FILES) EXPECT_FALSE(has_stat(name)) << name;
}

struct Row {
  std::string word;
  std::string speed_file, memory_file, fp_file;  // memory_file empty: none
  bool halves_k;
  Expected (*expected)(uint32_t m, uint32_t n, uint32_t k);
};
const Row ROWS[] = {
    {"bf", "query_speed_BF.stat", "memory_access_BF.stat", "fp_BF.stat", false, &expected_lines<BloomFilter>},
    {"onemem", "query_speed_onemem.stat", "", "fp_onemem.stat", false, &expected_lines<OneMemFilter>},
    {"twinbit", "query_speed_twinBit.stat", "memory_access_twinBit.stat", "fp_twinBit.stat", true,
     &expected_lines<TwinBitFilter>},
};

TEST_F(FilterBench, KSweepOfEveryVariantWritesExactLinesAndAppendsOnEveryRun) {
  put_parent_keys();
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.word);
    std::string expected_out = START + console_text::progress(KEYS_IN_FILE);
    for (uint32_t k = 4; k <= 16; k += 2) expected_out += experiment_text(23003, 2000, row.halves_k ? k / 2 : k);
    expected_out += congrats(row.word, "k");

    for (int run_number = 1; run_number <= 2; ++run_number) {
      const auto result = run({row.word, "k"});
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, expected_out);
    }
    const auto speed = lines_of(stat(row.speed_file));
    const auto fp = lines_of(stat(row.fp_file));
    ASSERT_EQ(speed.size(), 14u);
    ASSERT_EQ(fp.size(), 14u);
    std::vector<std::string> memory;
    if (!row.memory_file.empty()) {
      memory = lines_of(stat(row.memory_file));
      ASSERT_EQ(memory.size(), 14u);
    }
    for (std::size_t i = 0; i < 14; ++i) {
      const uint32_t sweep_k = 4 + 2 * static_cast<uint32_t>(i % 7);
      const uint32_t k = row.halves_k ? sweep_k / 2 : sweep_k;
      const Expected e = row.expected(23003, 2000, k);
      expect_query_speed_line(speed[i], 23003, 2000, k);
      EXPECT_EQ(fp[i], e.false_positive);
      if (memory.empty()) continue;
      EXPECT_EQ(memory[i], e.memory_access);
      unsigned queries = 0, accesses = 0;
      std::sscanf(memory[i].c_str(), "%*u\t%*u\t%*u\t%u\t%u", &queries, &accesses);
      EXPECT_EQ(queries, 40000u);
      EXPECT_GE(accesses, 40000u);
      EXPECT_LE(accesses, 40000u * k);
    }
  }
  // Only the files of the rows exist.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(run_dir())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fp_BF.stat", "fp_onemem.stat", "fp_twinBit.stat", "memory_access_BF.stat",
                                             "memory_access_twinBit.stat", "query_speed_BF.stat",
                                             "query_speed_onemem.stat", "query_speed_twinBit.stat"}));
}

// The series of the m and n sweeps, run with twinbit so the halved k
// (3 and 4) shows in every line.
TEST_F(FilterBench, MAndNSweepSeries) {
  put_parent_keys();
  const Row& row = ROWS[2];
  struct Case { std::string letter; std::size_t experiments; uint32_t m0, dm, n0, dn, k; };
  const Case cases[] = {{"m", 21, 32003, 640, 4000, 0, 3}, {"n", 51, 22003, 0, 1000, 20, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    for (const std::string& name : {row.speed_file, row.memory_file, row.fp_file})
      std::filesystem::remove(run_dir() + "/" + name);
    const auto result = run({row.word, c.letter});
    EXPECT_EQ(result.exit_code, 0);
    const auto speed = lines_of(stat(row.speed_file));
    const auto memory = lines_of(stat(row.memory_file));
    const auto fp = lines_of(stat(row.fp_file));
    ASSERT_EQ(fp.size(), c.experiments);
    ASSERT_EQ(speed.size(), c.experiments);
    ASSERT_EQ(memory.size(), c.experiments);
    for (std::size_t i = 0; i < c.experiments; ++i) {
      const uint32_t m = c.m0 + c.dm * uint32_t(i), n = c.n0 + c.dn * uint32_t(i);
      expect_query_speed_line(speed[i], m, n, c.k);
      if (i % 10 != 0 && i + 1 != c.experiments) continue;  // exact values at a few points
      const Expected e = row.expected(m, n, c.k);
      EXPECT_EQ(fp[i], e.false_positive) << "#" << i;
      EXPECT_EQ(memory[i], e.memory_access) << "#" << i;
    }
  }
}

TEST_F(FilterBench, NoCounterFrequencyWritesNothingAndTheSweepGoesOn) {
  put_parent_keys();
  std::string expected_out = START + console_text::progress(KEYS_IN_FILE);
  for (uint32_t k = 4; k <= 16; k += 2) expected_out += experiment_text(23003, 2000, k, false);
  expected_out += congrats("bf", "k");
  const auto result = run({"bf", "k"}, FILTER_BENCH_NO_COUNTER_BIN);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, expected_out);
  for (const std::string& name : BF_FILES) EXPECT_FALSE(has_stat(name)) << name;
}

}  // namespace
