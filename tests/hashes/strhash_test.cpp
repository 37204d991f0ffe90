// End-to-end runs of the strhash tool as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "hashes/registry.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class StrhashTest : public testing::Test {
 protected:
  void SetUp() override {
    // Unique per process, as several builds may run these tests at once.
    dir_ = fs::path(testing::TempDir()) /
           ("strhash_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // Runs strhash with `args` (already shell-quoted), standard input from
  // `stdin_path`.
  Outcome run(const std::string& args, const std::string& stdin_path = "/dev/null") {
    const std::string err_path = (dir_ / "stderr.txt").string();
    const std::string cmd =
        quoted(STRHASH_PATH) + " " + args + " < " + quoted(stdin_path) + " 2> " + quoted(err_path);
    Outcome r{};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      ADD_FAILURE() << "cannot run " << cmd;
      return r;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream e(err_path);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
  }

  fs::path dir_;
};

TEST_F(StrhashTest, HashesAFile) {
  const std::string file = write_file("abc.txt", "abc");
  const Outcome r = run("-f djb_hash " + quoted(file));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0b885c8b  djb_hash  " + file + "\n");
}

TEST_F(StrhashTest, NoInputOrDashReadsStandardInput) {
  const std::string digits = write_file("digits", "123456789");
  for (const std::string args : {"-f crc32_hash", "-f crc32_hash -"}) {
    const Outcome r = run(args, digits);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, "cbf43926  crc32_hash  -\n") << args;
  }
}

TEST_F(StrhashTest, TextIsShownQuotedOncePerHash) {
  const Outcome r = run("-f djb_hash -f crc32_hash -s abc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0b885c8b  djb_hash  \"abc\"\n352441c2  crc32_hash  \"abc\"\n");
}

TEST_F(StrhashTest, FileBytesAreRaw) {
  const std::string file = write_file("ff", std::string(1, '\xFF'));
  const Outcome r = run("-f superfast_hash -f crc32_hash " + quoted(file));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "00000000  superfast_hash  " + file + "\nff000000  crc32_hash  " + file + "\n");
}

TEST_F(StrhashTest, DefaultIsEveryRegisteredHash) {
  const Outcome r = run("-s abc");
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  for (const HashEntry& e : hash_registry()) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for " << e.name;
    EXPECT_NE(line.find("  " + std::string(e.name) + "  \"abc\""), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << "extra line " << line;
}

TEST_F(StrhashTest, UnknownHashIsAnErrorListingValidNames) {
  const Outcome r = run("-f no_such_hash -s abc");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no_such_hash"), std::string::npos) << r.err;
  for (const HashEntry& e : hash_registry())
    EXPECT_NE(r.err.find(std::string(e.name)), std::string::npos) << e.name << " not listed";
}

TEST_F(StrhashTest, MissingFileIsReportedAndOthersStillHashed) {
  const std::string missing = (dir_ / "missing.bin").string();
  const std::string file = write_file("abc.txt", "abc");
  const Outcome r = run("-f djb_hash " + quoted(missing) + " " + quoted(file));
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "0b885c8b  djb_hash  " + file + "\n");
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
}

TEST_F(StrhashTest, ListShowsEveryNameWithItsVerificationValue) {
  const Outcome r = run("--list");
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (const HashEntry& e : hash_registry()) {
    std::string name;
    unsigned value = 0;
    ASSERT_TRUE(lines >> name >> std::hex >> value) << "no line for " << e.name;
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(value, e.verification) << e.name;
  }
  std::string rest;
  EXPECT_FALSE(lines >> rest) << "extra output " << rest;
}

}  // namespace
