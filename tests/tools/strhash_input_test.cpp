// strhash as a process on inputs that are large, limited or changing: the
// values of read-in-blocks and mapped inputs against the library's, a
// memory limit, the 32-bit length limit and a file cut short under a map.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hashes/registry.h"
#include "tests/support/run_process.h"

namespace {

using filter_bench::find_hash;
using filter_bench::HashEntry;
using test_support::RunOptions;
using Outcome = test_support::ProcessResult;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

std::string hex(uint32_t v) {
  char s[9];
  std::snprintf(s, sizeof s, "%08x", unsigned(v));
  return s;
}

// A file of size bytes that holds no data blocks (reads give zeros).
void make_sparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class StrhashInputTest : public testing::Test {
 protected:
  // The shell runs script in dir_ with the tool as $0.
  Outcome run(const std::string& script, rlim_t address_space = RLIM_INFINITY) const {
    RunOptions options;
    options.input_file = "/dev/null";
    options.umask = 022;
    options.address_space = address_space;
    options.timeout = std::chrono::seconds(60);
    const Outcome r = test_support::run_process("/bin/sh", {"-c", script, STRHASH_PATH}, dir_.path(), options);
    EXPECT_FALSE(r.timed_out) << "still running after a minute; killed";
    return r;
  }

  test_support::TempDir dir_;
};

// Sizes around the block size of reading in blocks (256 KiB) and around
// 64-byte digest blocks, read from a file, a pipe and a redirected file,
// for the hashes read in blocks, a mapped hash, and both at once (where
// all are computed over the map).
TEST_F(StrhashInputTest, ValuesEqualTheLibrarysWhateverTheRoute) {
  std::mt19937 random(7);
  std::vector<const HashEntry*> hashes;
  for (const char* name : {"md5_hash", "sha1_hash", "crc32_hash", "djb_hash", "jenkins_hash_3"})
    hashes.push_back(find_hash(name));
  for (const std::size_t size : {std::size_t(0), std::size_t(63), std::size_t(262144), std::size_t(262145),
                                 std::size_t(3 * 262144 + 77)}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string file = dir_ / ("in_" + std::to_string(size));
    test_support::write_file(file, bytes);
    const char* selections[] = {"-f md5_hash -f sha1_hash -f crc32_hash", "-f djb_hash -f jenkins_hash_3",
                                "-f md5_hash -f sha1_hash -f crc32_hash -f djb_hash -f jenkins_hash_3"};
    for (const std::string selection : selections) {
      struct Route {
        std::string script, shown;
      };
      const Route routes[] = {{"\"$0\" " + selection + " '" + file + "'", file},
                              {"cat '" + file + "' | \"$0\" " + selection + " -", "-"},
                              {"\"$0\" " + selection + " - < '" + file + "'", "-"}};
      for (const Route& route : routes) {
        SCOPED_TRACE(std::to_string(size) + " bytes: " + route.script);
        const Outcome r = run(route.script);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string expected;
        for (const HashEntry* e : hashes) {
          if (selection.find(std::string(e->name)) == std::string::npos) continue;
          const uint32_t v = e->fn(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(size));
          expected += hex(v) + "  " + std::string(e->name) + "  " + route.shown + "\n";
        }
        EXPECT_EQ(r.out, expected);
      }
    }
  }
}

// An input that does not fit under the memory limit is reported by name,
// and the next input is still hashed.
TEST_F(StrhashInputTest, InputBeyondTheMemoryLimitIsReportedAndOthersGoOn) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
  make_sparse(dir_ / "big", 400'000'000);
  struct Case {
    const char* route;
    const char* error;
  };
  const Case cases[] = {
      {"head -c 400000000 /dev/zero | \"$0\" -f djb_hash - -s abc",
       "strhash: -: cannot hold the input in memory ("},
      {"\"$0\" -f djb_hash big -s abc", "strhash: big: cannot map the file: Cannot allocate memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const Outcome r = run(c.route, 256u << 20);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "0b885c8b  djb_hash  \"abc\"\n");
  }
  // Hashes read in blocks need no room for the input.
  const Outcome r = run("head -c 400000000 /dev/zero | \"$0\" -f crc32_hash -", 256u << 20);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.size(), std::string("xxxxxxxx  crc32_hash  -\n").size()) << r.out;
}

TEST_F(StrhashInputTest, InputsBeyondA32BitLengthAreRefused) {
  make_sparse(dir_ / "huge", off_t(1) << 32);
  for (const char* hash : {"djb_hash", "md5_hash"}) {
    SCOPED_TRACE(hash);
    for (const char* route : {" huge -s abc", " - -s abc < huge"}) {
      const Outcome r = run(std::string("\"$0\" -f ") + hash + route);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, std::string("strhash: ") + (route[1] == 'h' ? "huge" : "-") +
                           ": input longer than 4294967295 bytes, not hashed\n");
      EXPECT_NE(r.out.find("\"abc\"\n"), std::string::npos) << r.out;
    }
  }
}

// The file is cut to nothing once strhash has mapped it, long before a
// slow hash can get through 4 GiB: the hash of it is abandoned with a
// message, and the next input is hashed.
TEST_F(StrhashInputTest, FileCutShortWhileMappedIsReported) {
  const std::string file = dir_ / "shrinking";
  make_sparse(file, (off_t(1) << 32) - 1);
  RunOptions options;
  options.input_file = "/dev/null";
  test_support::Child p(STRHASH_PATH, {"-f", "oaat_hash", file, "-s", "abc"}, dir_.path(), options);
  const std::string maps = "/proc/" + std::to_string(p.pid()) + "/maps";
  ASSERT_TRUE(p.wait_until([&] { return test_support::read_file(maps).find(file) != std::string::npos; },
                           std::chrono::seconds(20)))
      << "the file was never mapped";
  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  const Outcome r = p.finish(std::chrono::seconds(60));
  EXPECT_FALSE(r.timed_out) << "strhash still running after a minute; killed";
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "strhash: " + file + ": the file was cut short while it was hashed\n");
  const uint32_t abc = find_hash("oaat_hash")->fn(reinterpret_cast<const unsigned char*>("abc"), 3);
  EXPECT_EQ(r.out, hex(abc) + "  oaat_hash  \"abc\"\n");
}

// Inputs named in a --check list that would never end or wait for ever: a
// FIFO without a writer and a device are refused unread, by name, and the
// next line is checked.
TEST_F(StrhashInputTest, CheckRefusesListedInputsThatAreNoRegularFiles) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const uint32_t abc = find_hash("djb_hash")->fn(reinterpret_cast<const unsigned char*>("abc"), 3);
  for (const std::string& listed : {fifo, std::string("/dev/zero")}) {
    for (const char* hash : {"djb_hash", "crc32_hash"}) {  // mapped, read in blocks
      SCOPED_TRACE(listed + " " + hash);
      test_support::write_file(dir_ / "sums", "00000000  " + std::string(hash) + "  " + listed + "\n" + hex(abc) +
                                                  "  djb_hash  \"abc\"\n");
      const Outcome r = run("\"$0\" --check sums");
      EXPECT_EQ(r.exit_code, 1) << "signal " << r.signal;
      EXPECT_EQ(r.out, listed + ": FAILED open or read\n\"abc\": OK\n");
      EXPECT_EQ(r.err, "strhash: " + listed + ": not a regular file, not read\n"
                       "strhash: WARNING: 1 listed input could not be read\n");
    }
  }
}

// A million lines naming one input with one hash: each is checked as it
// comes, in memory that does not grow with the lines (the 48 MiB address
// space holds the tool, not 110 bytes per line).
TEST_F(StrhashInputTest, CheckOfManyLinesOfOneInputNeedsNoMemoryPerLine) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
  constexpr int LINES = 1000000;
  const uint32_t abc = find_hash("djb_hash")->fn(reinterpret_cast<const unsigned char*>("abc"), 3);
  const std::string line = hex(abc) + "  djb_hash  \"abc\"\n";
  std::string list;
  list.reserve(line.size() * LINES);
  for (int i = 0; i < LINES; ++i) list += line;
  test_support::write_file(dir_ / "sums", list);
  const Outcome r = run("exec \"$0\" --check sums", 48u << 20);
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err.substr(0, 200);
  EXPECT_EQ(r.err, "");
  std::size_t oks = 0;
  for (std::size_t at = 0; (at = r.out.find("\"abc\": OK\n", at)) != std::string::npos; at += 10) ++oks;
  EXPECT_EQ(oks, std::size_t{LINES});
  EXPECT_EQ(r.out.size(), std::size_t{LINES} * std::string("\"abc\": OK\n").size());
}

}  // namespace
