// filter_scale as a process: what it refuses before it measures anything
// leaves no CSV file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using test_support::run_process;
using test_support::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

std::vector<std::string> csv_files(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& name : dir.names())
    if (name.size() > 4 && name.substr(name.size() - 4) == ".csv") out.push_back(name);
  return out;
}

// A folder in the place of a mode's file stops that mode before it builds.
TEST(FilterScaleProcess, AnOutputInTheWayStopsItsModeBeforeMeasuring) {
  TempDir dir;
  test_support::write_file(dir / "marker", "");
  ASSERT_EQ(::mkdir((dir / "scale_equal.csv").c_str(), 0755), 0);
  const auto r = run_process(FILTER_SCALE_BIN, {"--modes", "fp,equal", "--variants", "bf"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write scale_equal.csv: not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "nothing measured";
  EXPECT_EQ(csv_files(dir), std::vector<std::string>{"scale_equal.csv"});
}

// Usage errors and memory needs of every mode, found before the first one
// measures: exit 2, one line and the hint, nothing on standard output, no
// CSV file. The cases as a hostile run met them.
TEST(FilterScaleProcess, EveryModeIsCheckedBeforeTheFirstMeasures) {
  struct Case {
    std::vector<std::string> args;
    rlim_t address_space;  // ulimit -v of the child; RLIM_INFINITY: none
    std::string says;      // a part of its line on standard error
  };
  const rlim_t gib = rlim_t{1} << 30;
  const Case cases[] = {
      {{"--modes", "sizes,equal", "--equal-keys", "200000000", "--equal-bits-per-key", "64"}, RLIM_INFINITY,
       "bits per key pass 2^32 - 1 bits; give fewer --equal-keys"},
      {{"--modes", "sizes,many", "--many-bytes", "2^36"}, RLIM_INFINITY, "--many-bytes"},
      {{"--modes", "fp", "--variants", "libbloom", "--fp-bits", "2^10"}, RLIM_INFINITY, "libbloom"},
      {{"--modes", "many", "--variants", "bf", "--many-bytes", "1000"}, RLIM_INFINITY,
       "the many-filter mode needs at least 2"},
      {{"--equal-bits-per-key", "8,8,8"}, RLIM_INFINITY, "8 given twice"},
      {{"--build-memory", "2^64"}, RLIM_INFINITY, "2^64 does not fit in 64 bits"},
      {{"--cpu", "1023"}, RLIM_INFINITY, "1023 is not one of the CPUs this process may run on"},
      {{"--threads", "1,1024"}, RLIM_INFINITY, "--threads: 1024 threads, but this program may run on"},
      {{"--modes", "sizes", "--min-bits", "2^30", "--max-bits", "4294967295"}, 2 * gib, "lower --max-bits"},
      {{"--modes", "many", "--many-m", "64", "--many-n", "1", "--many-k", "2", "--many-bytes", "2^34"}, 4 * gib,
       "--many-bytes"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    if (c.address_space != RLIM_INFINITY && UNDER_ASAN) continue;  // its shadow memory takes terabytes
    TempDir dir;
    test_support::RunOptions options;
    options.address_space = c.address_space;
    options.timeout = std::chrono::seconds(60);
    const auto r = run_process(FILTER_SCALE_BIN, c.args, dir.path(), options);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nTry 'filter_scale --help'.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing measured";
    EXPECT_EQ(csv_files(dir), std::vector<std::string>{});
  }
}

}  // namespace
