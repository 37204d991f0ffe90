// filter_scale as a process: what it refuses before it measures anything
// leaves no CSV file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using test_support::run_process;
using test_support::TempDir;

struct Refused {
  std::vector<std::string> args;
  int exit_code;
  std::string says;  // a part of its one line on standard error
};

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

}  // namespace
