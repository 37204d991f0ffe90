// A filter_scale of another project's own (tests/scale/user_program.cpp):
// its row in --help, --variants and --k and in the CSV beside the table's;
// a row whose name the table has refused before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_process.h"

namespace {

using test_support::run_process;
using test_support::TempDir;

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UserProgram, ItsRowIsOneOfTheTablesRows) {
  TempDir dir;
  const auto help = run_process(USER_PROGRAM_BIN, {"one", "--help"}, dir.path());
  ASSERT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("\n  one_bit                one bit per key\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n  bf                     "), std::string::npos);

  const auto run = run_process(USER_PROGRAM_BIN,
                               {"one", "--modes", "fp", "--variants", "bf,one_bit", "--k", "one_bit=3", "--fp-bits",
                                "2^12", "--fp-bits-per-key", "8", "--fp-keys", "1000"},
                               dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string csv = read(dir / "scale_fp.csv");
  EXPECT_NE(csv.find("\nfp,bf,none,4096,512,6,fixed,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nfp,one_bit,none,4096,512,3,fixed,"), std::string::npos) << csv;
}

TEST(UserProgram, ARowWhoseNameIsTakenIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  const auto r = run_process(USER_PROGRAM_BIN, {"taken", "--modes", "fp"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "filter_scale: this program's row 'bf': the name is taken\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
