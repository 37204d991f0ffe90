// make_keys as a process: decimal numbers, options, what it does to names it
// finds in place, umask, signals and a concurrent run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "hashes/digest_hashes.h"
#include "hashes/table_hashes.h"
#include "tests/support/run_process.h"

namespace {

using filter_bench::crc32_hash;
using filter_bench::md5_hash;
using test_support::Child;
using test_support::read_file;
using test_support::RunOptions;
using test_support::write_file;
using Outcome = test_support::ProcessResult;
using PrivateDir = test_support::TempDir;

// Counts line ends, so a last line without one is not counted.
std::size_t line_count(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

// The length is passed along, so zero bytes are hashed too. It is narrowed to 32 bits, which
// limits bytes to less than 4 GiB.
uint32_t md5_of(const std::string& bytes) {
  return md5_hash(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
}

bool one_usage_line(const std::string& err) {
  const std::string end = ". Try 'make_keys --help'.\n";
  // The size is compared before the subtraction, which is unsigned and would wrap around on a
  // message shorter than the ending.
  return line_count(err) == 1 && err.rfind("make_keys: ", 0) == 0 && err.size() > end.size() &&
         err.compare(err.size() - end.size(), end.size(), end) == 0;
}

// Names of temporary files make_keys left in dir.
std::vector<std::string> temp_files(const PrivateDir& dir) {
  // Tests poll this to learn that make_keys has begun its output, and again later to see that it
  // cleaned up.
  std::vector<std::string> temps;
  for (const std::string& name : dir.names())
    if (name.rfind(".make_keys.", 0) == 0) temps.push_back(name);
  return temps;
}

// Standard input /dev/null, umask 022, at most a minute.
RunOptions options() {
  RunOptions o;
  o.input_file = "/dev/null";
  // Fixed so that file modes do not depend on the umask of whoever runs the tests.
  o.umask = 022;
  o.timeout = std::chrono::seconds(60);
  return o;
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty work_.
// The program runs inside it, and relative output names land there.
class MakeKeysTest : public testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args, const RunOptions& o = options()) const {
    const Outcome r = test_support::run_process(MAKE_KEYS_PATH, args, work_.path(), o);
    EXPECT_FALSE(r.timed_out) << "make_keys still running after a minute; killed";
    return r;
  }
  // The counterpart of run for a Child the test has started and signalled itself.
  Outcome finish(Child& child, std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    const Outcome r = child.finish(timeout);
    EXPECT_FALSE(r.timed_out) << "make_keys still running after " << timeout.count() << " s; killed";
    return r;
  }

  PrivateDir work_;  // where the key files go
};

TEST_F(MakeKeysTest, CountsAndSeedsAreDecimal) {
  struct Case {
    std::vector<std::string> args;
    std::size_t keys;
  };
  // Read as octal, 010 would give 8 keys and 08 would stop at the 8 and give none.
  const Case cases[] = {
      {{"--keys", "010"}, 10}, {{"--keys", "08"}, 8},  {{"--keys=3"}, 3},
      {{"-n", "0"}, 0},        {{"--keys", "00012"}, 12},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-");
    const Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    // With --keys=3 the second argument is already the output name, so it is left out of the
    // message.
    EXPECT_EQ(line_count(r.out), c.keys) << args[0] << (args.size() > 2 ? " " + args[1] : "");
  }
  // A seed with leading zeros is the same decimal seed.
  const Outcome padded = run({"--keys", "50", "--seed=010", "-"});
  const Outcome plain = run({"--keys", "50", "--seed", "10", "-"});
  // Seed 8 is what 010 would mean in octal. That its keys differ shows that the equality of the
  // other two outputs is not a coincidence.
  const Outcome eight = run({"--keys", "50", "--seed", "8", "-"});
  EXPECT_EQ(padded.out, plain.out);
  EXPECT_NE(plain.out, eight.out);
}

TEST_F(MakeKeysTest, NumbersOtherThanDecimalAreRejected) {
  const std::string not_decimal = "expected a decimal number", too_large = "too large (at most 18446744073709551615)";
  // 18446744073709551616 is 2^64, one more than the largest accepted value. The entry with a
  // trailing x overflows as well but must be called not decimal, so the form is judged before the
  // size.
  const std::pair<std::string, std::string> cases[] = {
      {"0x10", not_decimal}, {"-1", not_decimal}, {"+1", not_decimal}, {"", not_decimal},
      {"1e3", not_decimal}, {" 1", not_decimal}, {"1 ", not_decimal}, {"1.0", not_decimal},
      {"\xd9\xa1", not_decimal}, {"18446744073709551616", too_large},
      {"99999999999999999999", too_large}, {"99999999999999999999x", not_decimal}};
  for (const auto& [bad, why] : cases) {
    for (const std::string option : {"--keys", "--seed"}) {
      const Outcome r = run({option, bad, "out"});
      EXPECT_EQ(r.exit_code, 2) << option << " '" << bad << "'";
      EXPECT_TRUE(one_usage_line(r.err)) << r.err;
      // The ending of the pattern pins the whole reason, so extra words after it would fail.
      EXPECT_NE(r.err.find("'" + bad + "': " + why + ". Try"), std::string::npos) << r.err;
    }
  }
  // Every rejected run named the file out, so an empty directory shows that none of them got as
  // far as creating it.
  EXPECT_EQ(work_.names(), std::vector<std::string>{});
  // The other side of the limit: 2^64 - 1 is still a valid seed. Zero keys keep the run short.
  const Outcome largest = run({"--keys", "0", "--seed", "18446744073709551615", "-"});
  EXPECT_EQ(largest.exit_code, 0) << largest.err;
}

TEST_F(MakeKeysTest, UsageErrorsAreOneLine) {
  // Covers unknown options, options without their value, two output names, and a value given to an
  // option that takes none.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"-x"}, {"--keys"}, {"--seed"}, {"a", "b"}, {"--force=yes"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_TRUE(one_usage_line(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(work_.names(), std::vector<std::string>{});
}

TEST_F(MakeKeysTest, HelpAndVersionOnStandardOutput) {
  for (const std::string option : {"-h", "--help"}) {
    const Outcome r = run({option});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Usage: make_keys ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const Outcome v = run({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out.rfind("make_keys (filter_bench) ", 0), 0u) << v.out;
  EXPECT_EQ(line_count(v.out), 1u);
}

// Pinned on the make_keys of the first release (its default seed), so the
// files of a seed stay the same bytes: md5_hash and crc32_hash of 100,000
// keys.
TEST_F(MakeKeysTest, KeysAreTheSameBytesAsEver) {
  const Outcome r = run({"--keys", "100000", "keys"});
  // ASSERT rather than EXPECT, because the hashes below mean nothing without the file.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "make_keys: wrote 100000 keys to keys\n");
  const std::string bytes = read_file(work_ / "keys");
  EXPECT_EQ(md5_of(bytes), 0xcdb67b0eu);
  EXPECT_EQ(crc32_hash(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size())), 0x63bbefaeu);

  // '-' is standard output: the same bytes, and no file called '-'.
  const Outcome dash = run({"--keys", "100000", "-"});
  EXPECT_EQ(dash.exit_code, 0) << dash.err;
  // Compared inside EXPECT_TRUE so that a difference does not print 100,000 keys twice.
  EXPECT_TRUE(dash.out == bytes) << "standard output differs from the file";
  EXPECT_EQ(work_.names(), std::vector<std::string>{"keys"});
}

TEST_F(MakeKeysTest, NewFileModeIsTheUmasksWord) {
  struct Case {
    mode_t umask, mode;
  };
  // The expected mode is 0666 without the bits of the umask: 0666 & ~077 is 0600, and 0666 & ~022
  // is 0644.
  for (const Case c : {Case{077, 0600}, Case{022, 0644}, Case{002, 0664}, Case{0, 0666}}) {
    for (const bool replace : {false, true}) {
      // std::to_string writes the umask in decimal, so 077 gives keys_63.
      const std::string name = "keys_" + std::to_string(c.umask) + (replace ? "_replaced" : "");
      // The old file gets its mode from the test's own umask. After the replacement the mode must
      // follow the child's umask, not the old file.
      if (replace) write_file(work_ / name, "old\n");
      RunOptions o = options();
      o.umask = c.umask;
      const Outcome r = run({"--keys", "3", "--force", name}, o);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      struct stat info {};
      ASSERT_EQ(::stat((work_ / name).c_str(), &info), 0);
      // The mask removes the file type but keeps the set-id and sticky bits, so an unexpected one
      // of those fails too.
      EXPECT_EQ(info.st_mode & 07777, c.mode) << name;
    }
  }
}

// What is found under the output name, and whether make_keys may replace it.
struct Fixture {
  const char* what;
  // Makes it at path in dir; false (with a reason) where it cannot be made.
  std::function<bool(const PrivateDir& dir, const std::string& path, std::string* why)> make;
  bool regular;  // replaced with --force, kept without
};

// Takes the result of a system call just made, so errno still belongs to that call when the reason
// is built.
bool made(int result, const char* call, std::string* why) {
  if (result == 0) return true;
  *why = std::string(call) + ": " + std::strerror(errno);
  return false;
}

const Fixture FIXTURES[] = {
    {"regular file",
     [](const PrivateDir&, const std::string& p, std::string*) {
       write_file(p, "old\n");
       return true;
     },
     true},
    {"symbolic link to a regular file",
     [](const PrivateDir& d, const std::string& p, std::string* why) {
       // The target has contents of its own, so writing through the link would show in its
       // snapshot.
       write_file(d / "target", "target\n");
       return made(::symlink("target", p.c_str()), "symlink", why);
     },
     false},
    {"dangling symbolic link",
     [](const PrivateDir&, const std::string& p, std::string* why) {
       // Following this link on writing would create a file called absent, which the comparison of
       // directory names would reveal.
       return made(::symlink("absent", p.c_str()), "symlink", why);
     },
     false},
    {"symbolic link to a directory",
     [](const PrivateDir& d, const std::string& p, std::string* why) {
       return made(::mkdir((d / "subdir").c_str(), 0700), "mkdir", why) &&
              made(::symlink("subdir", p.c_str()), "symlink", why);
     },
     false},
    {"FIFO",
     [](const PrivateDir&, const std::string& p, std::string* why) { return made(::mkfifo(p.c_str(), 0600), "mkfifo", why); },
     false},
    {"character device",
     [](const PrivateDir&, const std::string& p, std::string* why) {
       // Making a device node needs privileges, so for an ordinary user this fixture usually ends
       // up in the skipped list.
       return made(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), "mknod of a null device", why);
     },
     false},
    {"directory",
     [](const PrivateDir&, const std::string& p, std::string* why) { return made(::mkdir(p.c_str(), 0700), "mkdir", why); },
     false},
};

// Everything about path that a replacement would change.
struct Snapshot {
  // A missing path keeps these defaults, so two snapshots of nothing are equal. That lets the test
  // compare the target even for fixtures that have none.
  bool exists = false;
  mode_t mode = 0;
  ino_t inode = 0;
  std::string link, contents;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  struct stat info {};
  // lstat looks at a link itself, not at what it points to.
  if (::lstat(path.c_str(), &info) != 0) return s;
  s.exists = true;
  s.mode = info.st_mode;
  // A new file moved into place has another inode, so a replacement is noticed even if mode and
  // contents are the same.
  s.inode = info.st_ino;
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    s.link = std::filesystem::read_symlink(path, ec);
  }
  // Only regular files are read: opening a FIFO that has no writer would block the test.
  if (S_ISREG(info.st_mode)) s.contents = read_file(path);
  return s;
}

TEST_F(MakeKeysTest, OnlyARegularFileIsReplacedAndOnlyWithForce) {
  std::vector<std::string> skipped;
  for (const Fixture& f : FIXTURES) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (force ? " with --force" : " without --force"));
      // A fresh directory for each combination, so nothing an earlier run did can affect this one.
      const PrivateDir dir;
      const std::string path = dir / "out";
      std::string why;
      if (!f.make(dir, path, &why)) {
        skipped.push_back(std::string(f.what) + " (" + why + ")");
        // Leaves only the inner loop: the fixture would fail the same way with --force, and the
        // next fixture is still tried.
        break;
      }
      const Snapshot before = snapshot(path);
      const Snapshot target = snapshot(dir / "target");
      const std::vector<std::string> names = dir.names();
      // The output lies outside the program's working directory, so it is named by its full path,
      // which the error message must repeat.
      std::vector<std::string> args = {"--keys", "5", path};
      if (force) args.insert(args.begin(), "--force");
      const Outcome r = run(args);

      EXPECT_EQ(snapshot(dir / "target"), target) << "the link's target was touched";
      EXPECT_EQ(dir.names(), names) << "a file was left behind or removed";
      if (f.regular && force) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(line_count(read_file(path)), 5u);
        // The checks below are for refusals, which are expected in all other combinations.
        continue;
      }
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(line_count(r.err), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("make_keys: " + path + ": ", 0), 0u) << r.err;
      // Only the regular file without --force is refused for existing; the other kinds are refused
      // for what they are, with or without the option.
      EXPECT_NE(r.err.find(f.regular ? "file exists" : "not a regular file"), std::string::npos) << r.err;
      EXPECT_EQ(snapshot(path), before) << "it was replaced";
    }
  }
  // Reported at the end, after every fixture that could be made has been checked.
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& s : skipped) list += "\n  " + s;
    GTEST_SKIP() << "fixtures that cannot be made here, not tried:" << list;
  }
}

// A run far too long to finish, signalled as soon as its temporary file is
// there: it must remove that file and die of the signal.
TEST_F(MakeKeysTest, SignalsRemoveTheTemporaryFile) {
  // All rounds share work_, so each must leave it empty; a leftover temporary file would make the
  // next wait succeed too early.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child p(MAKE_KEYS_PATH, {"--keys", "1000000000000", "keys"}, work_.path(), options());
    ASSERT_TRUE(p.wait_until([&] { return !temp_files(work_).empty(); }, std::chrono::seconds(20)))
        << "no temporary file appeared";
    p.send(sig);
    const Outcome r = finish(p, std::chrono::seconds(20));
    // Catching the signal and then exiting with a code would leave r.signal at 0, so the program
    // has to end by the signal itself.
    EXPECT_EQ(r.signal, sig) << "exit " << r.exit_code << ": " << r.err;
    EXPECT_EQ(work_.names(), std::vector<std::string>{}) << "left behind";
  }
}

// Run A passes its first check, then B claims the name while A is stopped
// before its last step; A must then fail without touching B's file, not
// replace it.
TEST_F(MakeKeysTest, TwoRunsCannotBothClaimTheName) {
  // A must still be writing when it is stopped; a larger run if it was not.
  for (const char* count : {"1000000", "10000000"}) {
    SCOPED_TRACE(std::string("run A of ") + count + " keys");
    Child a(MAKE_KEYS_PATH, {"--keys", count, "--seed", "1", "keys"}, work_.path(), options());
    ASSERT_TRUE(a.wait_until([&] { return !temp_files(work_).empty(); }, std::chrono::seconds(20)));
    a.send(SIGSTOP);
    // kill returns before the stop has necessarily taken effect. Looking at the directory before
    // it has would let run A move on between the look and run B.
    ASSERT_TRUE(a.wait_stopped()) << "run A ended early";
    // No temporary file, or a file called keys, means that run A got past the point where the name
    // can still be taken from it.
    if (temp_files(work_).empty() || std::filesystem::exists(work_ / "keys")) {
      // A stopped process cannot end by itself, so without SIGCONT finish would wait out its
      // timeout and kill it.
      a.send(SIGCONT);
      finish(a);
      // The larger run needs the name free again.
      std::filesystem::remove(work_ / "keys");
      continue;  // A had finished its write already
    }
    // Run B starts and ends while run A stands still. Its other seed and its 7 keys tell its file
    // from one of run A's.
    const Outcome b = run({"--keys", "7", "--seed", "2", "keys"});
    EXPECT_EQ(b.exit_code, 0) << b.err;
    const std::string b_keys = read_file(work_ / "keys");
    a.send(SIGCONT);
    const Outcome r = finish(a);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, "make_keys: keys: file exists; use --force to replace it\n");
    EXPECT_EQ(read_file(work_ / "keys"), b_keys);
    EXPECT_EQ(line_count(b_keys), 7u);
    // Run A must also have removed its temporary file after losing the name.
    EXPECT_EQ(work_.names(), std::vector<std::string>{"keys"});
    // One round with the right timing is enough; the larger count is only a second chance.
    return;
  }
  FAIL() << "run A always finished before it could be stopped";
}

}  // namespace
