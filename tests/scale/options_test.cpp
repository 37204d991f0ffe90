// filter_scale's command line: settings that would measure nothing, or give
// rows that read as valid but are not, are refused before any measurement;
// the CSV files are written through temporary files of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scale/csv.h"
#include "scale/options.h"

namespace {

namespace fs = std::filesystem;
using namespace scale;

bool parse(std::vector<std::string> args, Options& options, std::string& error) {
  args.insert(args.begin(), "filter_scale");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data(), options, error);
}

TEST(ScaleOptions, SettingsThatMeasureNothingAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {{"--k", "bf=0"}, "--k: K must be 1 to 99"},
      {{"--k", "twinbit=0"}, "--k: K must be 1 to 99"},
      {{"--k", "bf=1"}, ""},
      {{"--many-k", "0"}, "--many-k: 0 is outside 1 to 99"},
      {{"--many-k", "1"}, "--many-k: twinbit runs K/2 words, so K must be at least 2"},
      {{"--many-k", "1", "--variants", "bf,onemem"}, ""},
      {{"--many-k", "1", "--modes", "sizes,fp"}, ""},
      {{"--modes", ""}, "--modes: no mode given (sizes, many, equal, fp)"},
      {{"--modes", "equal"}, ""},
      {{"--modes", ","}, "--modes: unknown mode '' (sizes, many, equal, fp)"},
      {{"--bits-per-key", "40000", "--min-bits", "2^15"},
       "--bits-per-key: 40000 is above --min-bits (32768): the smallest filter would hold no key"},
      {{"--bits-per-key", "32768", "--min-bits", "2^15"}, ""},
      {{"--bits-per-key", "40000", "--modes", "many"}, ""},
      {{"--fp-bits", "64", "--fp-bits-per-key", "4,100"},
       "--fp-bits-per-key: 100 is above --fp-bits (64): the filter would hold no key"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " '" + a + "'";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    const bool accepted = parse(c.args, options, error);
    EXPECT_EQ(accepted, c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
  }
}

// --sizes gives the sizes mode's filters in any order, each once, and
// cannot be mixed with the series it replaces.
TEST(ScaleOptions, SizesGivenAsAList) {
  struct Case {
    std::vector<std::string> args;
    std::string error;               // "" when accepted
    std::vector<uint32_t> sizes;     // the sizes measured, when accepted
  };
  const Case cases[] = {
      {{"--sizes", "2^23,2^16,4194304"}, "", {1u << 16, 1u << 22, 1u << 23}},
      {{"--sizes", "4294967295"}, "", {4294967295u}},
      {{"--min-bits", "2^16", "--max-bits", "2^20", "--size-step", "16"}, "", {1u << 16, 1u << 20}},
      {{"--sizes", "2^16,2^22,4194304"}, "--sizes: '4194304' is given twice", {}},
      {{"--sizes", "2^16,,2^20"}, "--sizes: '' is not a size from 64 to 4294967295 bits", {}},
      {{"--sizes", "32"}, "--sizes: '32' is not a size from 64 to 4294967295 bits", {}},
      {{"--sizes", "2^32"}, "--sizes: '2^32' is not a size from 64 to 4294967295 bits", {}},
      {{"--sizes", ""}, "--sizes: no size given", {}},
      {{"--size-step", "2", "--sizes", "2^20"}, "--sizes: gives the sizes itself; leave out --size-step", {}},
      {{"--sizes", "2^20", "--max-bits", "4xL3"}, "--sizes: gives the sizes itself; leave out --max-bits", {}},
      {{"--sizes", "2^20,2^10", "--bits-per-key", "2000"},
       "--bits-per-key: 2000 is above the smallest of --sizes (1024): the smallest filter would hold no key", {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " '" + a + "'";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    const bool accepted = parse(c.args, options, error);
    EXPECT_EQ(error, c.error);
    if (accepted) {
      EXPECT_EQ(sizes_of(options), c.sizes);
    }
  }
}

class ScaleCsv : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("scale_csv_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Links planted under the old and the new temporary names are passed by;
// one under the output name is refused, by name. No target is written.
TEST_F(ScaleCsv, PlantedLinksAreNotFollowed) {
  const fs::path target = dir_ / "outside.txt";
  std::ofstream(target) << "kept\n";
  const std::string out = (dir_ / "scale_fp.csv").string();
  for (const std::string& name : {std::string("scale_fp.csv.tmp"), "scale_fp.csv.tmp." + std::to_string(::getpid())})
    fs::create_symlink(target, dir_ / name);
  PerfCounters counters({}, false);
  EXPECT_EQ(check_writable(out), "");
  EXPECT_EQ(write_csv(out, {}, counters, RunRecord{}), "");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
  EXPECT_EQ(read(out), csv_header(counters) + "\n");
  fs::remove(out);
  fs::create_symlink(target, out);
  EXPECT_EQ(check_writable(out), out + ": a symbolic link, not written through");
  EXPECT_EQ(write_csv(out, {}, counters, RunRecord{}), out + ": a symbolic link, not written through");
  EXPECT_EQ(read(target), "kept\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 4) << "no temporary file stays behind";
}

TEST_F(ScaleCsv, AFolderThatCannotTakeTheFilesIsNamedBeforeMeasuring) {
  EXPECT_EQ(check_writable((dir_ / "scale_sizes.csv").string()), "");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), {}), std::vector<fs::path>{});
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(check_writable(missing + "/scale_sizes.csv"),
            "the folder " + missing + " (for " + missing + "/scale_sizes.csv): No such file or directory");
}

}  // namespace
