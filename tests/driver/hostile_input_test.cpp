// Inputs a user's own key files and folders bring: filter_bench run as a
// process in a folder of its own, checked by its whole console text and the
// files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/key_parser.h"
#include "driver/stat_files.h"
#include "tests/driver/console_text.h"
#include "tests/support/run_process.h"
#include "tests/support/stat_lines.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

namespace fs = std::filesystem;
using test_support::file_exists;
using test_support::parse_stat_file;
using test_support::read_file;
using test_support::RunOptions;
using test_support::StatKey;
using test_support::StatKind;
using test_support::TempDir;
using test_support::write_file;

constexpr uint32_t MAX_KEYS = 8000000;
using console_text::open_failed;
using console_text::progress;
using console_text::SET_FAILED;
using console_text::START;

std::string congrats(const std::string& sweep) { return console_text::congrats("bf", sweep); }

std::string key_text(int first, const char* line_end = "\n") {
  std::string s;
  for (int b = 0; b < 13; ++b) s += std::to_string((first + b) % 256) + (b == 12 ? line_end : " ");
  return s;
}
std::string keys(int count, const char* line_end = "\n") {
  std::string s;
  for (int i = 0; i < count; ++i) s += key_text(i * 7, line_end);
  return s;
}
// The first 12 numbers of a key: the next number completes it.
const std::string TWELVE = "0 1 2 3 4 5 6 7 8 9 10 11 ";

// Writes text into the FIFO at path once a reader has opened it; gives up
// when stop is set first. A reader that goes early ends the write (EPIPE).
void feed_fifo(const std::string& path, const std::string& text, const std::atomic<bool>& stop) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  int fd;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (stop) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::fcntl(fd, F_SETFL, 0);
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Whether process pid waits for a flock (a "->" line of /proc/locks).
bool waits_for_flock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, type, mode, access, owner;
    if (fields >> number >> arrow >> type >> mode >> access >> owner && arrow == "->" && type == "FLOCK" &&
        owner == std::to_string(pid))
      return true;
  }
  return false;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// base/ holds the parent key file "../all.bytes", base/run is the working
// directory. Folders are open to every user, so a child run unprivileged
// can enter them.
class HostileInput : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(run_dir());
    fs::permissions(base_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(run_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  }
  std::string parent_key_file() const { return base_ / "all.bytes"; }
  std::string run_dir() const { return base_ / "run"; }
  std::string in_run(const std::string& name) const { return run_dir() + "/" + name; }
  test_support::ProcessResult run(const std::string& sweep, bool unprivileged = false) {
    RunOptions options;
    options.unprivileged = unprivileged;
    return test_support::run_process(FILTER_BENCH_BIN, {"bf", sweep}, run_dir(), options);
  }

  TempDir base_;
};

// Key files, loaded with a sweep word that runs no experiment. Most put 1000
// good keys before the hostile part and 1000 after it, so the progress text
// tells exactly where the load stopped: "\r0.01%" at the hostile part,
// "\r0.01%\r0.03%" when the part is valid and the load went on.
TEST_F(HostileInput, KeyFiles) {
  enum class Kind { Text, Directory, Unreadable, Fifo };
  struct Case {
    const char* what;
    Kind kind;
    std::string text;   // the parent key file's contents (Text, Unreadable, Fifo)
    std::string local;  // "all.bytes" in the working directory; none when empty
    std::string out;
  };
  const std::string stopped = START + progress(1000) + congrats("x");
  const std::string went_on = START + progress(2000) + congrats("x");
  const std::string none = open_failed("../all.bytes") + open_failed("all.bytes") + SET_FAILED;
  std::string garbage;  // bytes that are neither digits, signs nor white space
  for (int c = 0x80; c <= 0xFF; ++c) garbage += static_cast<char>(c);
  for (int c = 0x01; c < '\t'; ++c) garbage += static_cast<char>(c);
  for (int c = 0x0E; c < ' '; ++c) garbage += static_cast<char>(c);
  std::string noise(65536, '\0');  // random bytes after a first one that stops the load
  std::mt19937 random(20240229);
  for (char& c : noise) c = static_cast<char>(random());
  noise[0] = '\xFF';

  const Case cases[] = {
      {"empty key file", Kind::Text, "", "", START + congrats("x")},
      {"only white space", Kind::Text, " \t\n\v\f\r\r\n  \n", "", START + congrats("x")},
      {"directories in both places", Kind::Directory, "", "", none},
      {"no read permission, no other file", Kind::Unreadable, keys(2000), "", none},
      {"no read permission, a readable local file", Kind::Unreadable, keys(2000), keys(1000),
       open_failed("../all.bytes") + stopped},
      {"12abc gives 12, then stops", Kind::Text, keys(999) + TWELVE + "12abc\n" + keys(1000), "", stopped},
      {"lone minus", Kind::Text, keys(1000) + "- 5\n" + keys(1000), "", stopped},
      {"lone plus", Kind::Text, keys(1000) + "+\n" + keys(1000), "", stopped},
      {"sign twice", Kind::Text, keys(1000) + "--5\n" + keys(1000), "", stopped},
      {"400 digits", Kind::Text, keys(1000) + std::string(400, '9') + "\n" + keys(1000), "", stopped},
      {"400 digits, leading zeros: a small number", Kind::Text,
       keys(999) + TWELVE + std::string(399, '0') + "7\n" + keys(1000), "", went_on},
      {"2147483648", Kind::Text, keys(1000) + "2147483648\n" + keys(1000), "", stopped},
      {"-2147483649", Kind::Text, keys(1000) + "-2147483649\n" + keys(1000), "", stopped},
      {"2147483647 and -2147483648 are read", Kind::Text,
       keys(999) + "2147483647 -2147483648 " + TWELVE.substr(2) + "\n" + keys(1000), "", went_on},
      {"CRLF line ends", Kind::Text, keys(2000, "\r\n"), "", went_on},
      {"no line end at the end", Kind::Text, keys(2000).substr(0, keys(2000).size() - 1), "", went_on},
      {"NUL byte between keys", Kind::Text, keys(1000) + std::string(1, '\0') + keys(1000), "", stopped},
      {"NUL byte right after a number", Kind::Text,
       keys(999) + TWELVE + "12" + std::string(1, '\0') + "3 " + keys(1000), "", stopped},
      {"binary garbage", Kind::Text, keys(1000) + garbage + keys(1000), "", stopped},
      {"64 KiB of random bytes", Kind::Text, keys(1000) + noise + keys(1000), "", stopped},
      {"random bytes only", Kind::Text, noise, "", START + congrats("x")},
      {"a FIFO with a writer", Kind::Fifo, keys(2000), "", went_on},
  };
  const std::string obstacle = test_support::unprivileged_obstacle(FILTER_BENCH_BIN, run_dir());
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == Kind::Unreadable && !obstacle.empty()) {
      skipped += std::string(" \"") + c.what + "\"";
      continue;
    }
    fs::remove_all(parent_key_file());
    fs::remove_all(in_run("all.bytes"));
    if (c.kind == Kind::Directory) {
      fs::create_directory(parent_key_file());
      fs::create_directory(in_run("all.bytes"));
    } else if (c.kind == Kind::Fifo) {
      ASSERT_EQ(::mkfifo(parent_key_file().c_str(), 0644), 0) << std::strerror(errno);
    } else {
      write_file(parent_key_file(), c.text);
      if (c.kind == Kind::Unreadable) fs::permissions(parent_key_file(), fs::perms::none);
    }
    if (!c.local.empty()) write_file(in_run("all.bytes"), c.local);

    std::atomic<bool> stop{false};
    std::thread writer;
    if (c.kind == Kind::Fifo) writer = std::thread(feed_fifo, parent_key_file(), c.text, std::cref(stop));
    const auto result = run("x", c.kind == Kind::Unreadable);
    stop = true;
    if (writer.joinable()) writer.join();
    EXPECT_EQ(result.exit_code, 0) << "signal " << result.signal;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // Nothing is written: the folder holds what the case put there.
    const bool local = c.kind == Kind::Directory || !c.local.empty();
    EXPECT_EQ(names_in(run_dir()), local ? std::vector<std::string>{"all.bytes"} : std::vector<std::string>{});
  }
  if (!skipped.empty()) GTEST_SKIP() << obstacle << "; skipped:" << skipped;
}

// Past 8,000,000 keys nothing is read: 1000 more keys would show as
// "\r100.01%". The last number of key 8,000,000 is cut by a read boundary
// (a multiple of 16 MiB, so of any power-of-two read size up to that).
TEST_F(HostileInput, MoreThanMaxKeysStopsAtTheLastSlot) {
  std::FILE* f = std::fopen(parent_key_file().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(keygen::write_keys(f, keygen::DEFAULT_SEED, MAX_KEYS - 1));
  std::fputs(TWELVE.c_str(), f);
  const long at = std::ftell(f);
  constexpr long BOUNDARY = 1L << 24;
  const long pad = (at / BOUNDARY + 1) * BOUNDARY - 1 - at;
  for (long i = 0; i < pad; ++i) std::fputc(' ', f);
  std::fputs("2", f);
  ASSERT_EQ(std::ftell(f) % BOUNDARY, 0);
  std::fputs("55\n", f);
  ASSERT_TRUE(keygen::write_keys(f, keygen::DEFAULT_SEED, 1000));
  std::fputs("12abc\n", f);
  ASSERT_EQ(std::fclose(f), 0);

  const auto result = run("x");
  fs::remove(parent_key_file());
  EXPECT_EQ(result.exit_code, 0) << "signal " << result.signal;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, START + progress(MAX_KEYS) + congrats("x"));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\r'), 8000);
  const std::string last = "\r100.00%" + congrats("x");
  EXPECT_TRUE(result.out.ends_with(last));
  EXPECT_EQ(names_in(run_dir()), std::vector<std::string>{});
}

// Statistics files that cannot be written or that others write too, in a
// real k sweep: each failure is reported after the phase that writes the
// file, the sweep goes on, and no line but the run's own failed ones is lost.
TEST_F(HostileInput, StatisticsFiles) {
  enum class Outcome { Lines, Kept, Directory, Link, Fifo, Absent };
  struct File {
    std::string name;
    std::string before;   // contents written before the run
    std::string failure;  // printed after each write of the file
    Outcome outcome;
    std::string kept = "";  // what the file begins with after the run (Lines) or holds (Kept)
    std::string link = "";  // the file is a symbolic link to this (Link)
  };
  struct Case {
    const char* what;
    void (*setup)(const std::string& run_dir);
    bool unprivileged;
    File files[3];  // query speed, memory access, false positive
    rlim_t file_size_limit = RLIM_INFINITY;
    // Appended to the query-speed file by another writer that holds the
    // file's lock while the run waits for it.
    std::string appended_under_lock = "";
  };
  const std::string speed = "query_speed_BF.stat", memory = "memory_access_BF.stat", fp = "fp_BF.stat";
  const auto write_failed = [](const std::string& name) { return "write file " + name + " failed!\n"; };
  const auto none = [](const std::string&) {};
  std::string at_limit;  // 1024 bytes, as `yes abcdefghijklmno | head -c 1024` writes them
  while (at_limit.size() < 1024) at_limit += "abcdefghijklmno\n";
  const std::string padding = std::string(983, ' ') + "\n";  // 40 bytes below the limit of 1024
  const std::string other_line = "23003\t2000\t4\t0.001100\t36370414.486\n";  // leaves 5 bytes below it
  const std::string cut_off = "1\t2\t3\t4\t5\n23003\t2000\t4\t40";
  // What ../outside.stat holds when the case plants it; other link targets
  // outside the folder are never created.
  static const std::string OUTSIDE = "a file outside the run's folder\n";
  const auto OUTSIDE_OF = [](const std::string& link) { return link == "../outside.stat" ? OUTSIDE : std::string(); };
  const Case cases[] = {
      {"a directory in place of memory_access_BF.stat",
       [](const std::string& dir) { fs::create_directory(dir + "/memory_access_BF.stat"); },
       false,
       {{speed, "", "", Outcome::Lines}, {memory, "", open_failed(memory), Outcome::Directory}, {fp, "", "", Outcome::Lines}}},
      {"a read-only working folder",
       [](const std::string& dir) {
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       true,
       {{speed, "", open_failed(speed), Outcome::Absent},
        {memory, "", open_failed(memory), Outcome::Absent},
        {fp, "", open_failed(fp), Outcome::Absent}}},
      // A link is never followed, whatever it points to.
      {"fp_BF.stat links to /dev/full, query_speed_BF.stat to a file outside the folder",
       [](const std::string& dir) { write_file(dir + "/../outside.stat", OUTSIDE); },
       false,
       {{speed, "", open_failed(speed), Outcome::Link, "", "../outside.stat"},
        {memory, "1\t2\t3\t4\t5\n", "", Outcome::Lines},
        {fp, "", open_failed(fp), Outcome::Link, "", "/dev/full"}}},
      {"memory_access_BF.stat links to /dev/null, fp_BF.stat is a FIFO without a reader",
       [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/fp_BF.stat").c_str(), 0644), 0); },
       false,
       {{speed, "", "", Outcome::Lines},
        {memory, "", open_failed(memory), Outcome::Link, "", "/dev/null"},
        {fp, "", open_failed(fp), Outcome::Fifo}}},
      {"query_speed_BF.stat is a dangling link",
       none,
       false,
       {{speed, "", open_failed(speed), Outcome::Link, "", "../nowhere.stat"},
        {memory, "", "", Outcome::Lines},
        {fp, "", "", Outcome::Lines}}},
      {"query_speed_BF.stat at the file-size limit (SIGXFSZ)",
       none,
       false,
       {{speed, at_limit, write_failed(speed), Outcome::Kept}, {memory, "", "", Outcome::Lines}, {fp, "", "", Outcome::Lines}},
       1024},
      {"a short write at the file-size limit after another run appended a line",
       none,
       false,
       {{speed, padding, write_failed(speed), Outcome::Kept, padding + other_line},
        {memory, "", "", Outcome::Lines},
        {fp, "", "", Outcome::Lines}},
       1024,
       other_line},
      {"memory_access_BF.stat ends without a line end",
       none,
       false,
       {{speed, "", "", Outcome::Lines}, {memory, cut_off, "", Outcome::Lines, cut_off + "\n"}, {fp, "", "", Outcome::Lines}}},
  };
  constexpr uint32_t KEYS_IN_FILE = 3000;
  write_file(parent_key_file(), keys(KEYS_IN_FILE));
  const StatKind kinds[] = {StatKind::QuerySpeed, StatKind::MemoryAccess, StatKind::FalsePositive};
  const std::string obstacle = test_support::unprivileged_obstacle(FILTER_BENCH_BIN, run_dir());
  const bool locks_visible = file_exists("/proc/locks");
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.unprivileged && !obstacle.empty()) || (!c.appended_under_lock.empty() && !locks_visible)) {
      skipped += std::string(" \"") + c.what + "\"";
      continue;
    }
    fs::permissions(run_dir(), fs::perms::owner_all, fs::perm_options::add);
    for (const auto& name : names_in(run_dir())) fs::remove_all(in_run(name));
    fs::remove(base_ / "outside.stat");
    for (const File& file : c.files) {
      if (!file.before.empty()) write_file(in_run(file.name), file.before);
      if (!file.link.empty()) fs::create_symlink(file.link, in_run(file.name));
    }
    c.setup(run_dir());

    std::string expected = START + progress(KEYS_IN_FILE);
    std::vector<StatKey> sweep;
    for (int k = 4; k <= 16; k += 2) {
      const std::string mnk = "23003,2000," + std::to_string(k) + "\n";
      expected += "Starting to test query speed:" + mnk + c.files[0].failure + c.files[1].failure +
                  "Starting to test FP rate:" + mnk + c.files[2].failure;
      sweep.push_back({23003, 2000, k});
    }
    expected += congrats("k");

    int held = -1;  // the other writer's descriptor, locked
    if (!c.appended_under_lock.empty()) {
      held = ::open(in_run(c.files[0].name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(held, 0) << std::strerror(errno);
      ASSERT_EQ(::flock(held, LOCK_EX), 0) << std::strerror(errno);
    }
    RunOptions options;
    options.unprivileged = c.unprivileged;
    options.file_size_limit = c.file_size_limit;
    test_support::Child child(FILTER_BENCH_BIN, {"bf", "k"}, run_dir(), options);
    if (held >= 0) {
      // The run has opened the file and waits for the lock; the other
      // writer appends, then lets it go on.
      const bool waited = child.wait_until([&] { return waits_for_flock(child.pid()); }, std::chrono::minutes(2));
      const std::string& line = c.appended_under_lock;
      const bool appended = ::write(held, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      ::close(held);
      EXPECT_TRUE(waited) << "the run never waited for the lock";
      EXPECT_TRUE(appended);
    }
    bool timed_out = false;
    const auto result = child.finish(std::chrono::minutes(2), &timed_out);
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(result.exit_code, 0) << "signal " << result.signal;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");

    for (int i = 0; i < 3; ++i) {
      const File& file = c.files[i];
      const std::string path = in_run(file.name);
      const std::string& kept = file.kept.empty() ? file.before : file.kept;
      SCOPED_TRACE(file.name);
      switch (file.outcome) {
        case Outcome::Lines: {
          const std::string text = read_file(path);
          ASSERT_TRUE(text.starts_with(kept)) << "the earlier lines stay: " << testing::PrintToString(text);
          std::string bad;
          const auto lines = parse_stat_file(kinds[i], text.substr(kept.size()), &bad);
          ASSERT_TRUE(lines.has_value()) << "bad line: " << testing::PrintToString(bad);
          EXPECT_EQ(*lines, sweep);
          break;
        }
        case Outcome::Kept:
          EXPECT_EQ(read_file(path), kept);
          break;
        case Outcome::Directory:
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
          EXPECT_TRUE(fs::is_empty(path));
          break;
        case Outcome::Link:
          EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
          EXPECT_EQ(fs::read_symlink(path), file.link);
          // The link's target is left as it was, or not created.
          if (file.link.starts_with("../")) {
            EXPECT_EQ(file_exists(path) ? read_file(path) : "", OUTSIDE_OF(file.link));
          }
          break;
        case Outcome::Fifo:
          EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
          break;
        case Outcome::Absent:
          EXPECT_FALSE(file_exists(path));
          break;
      }
    }
  }
  fs::permissions(run_dir(), fs::perms::owner_all, fs::perm_options::add);
  if (!skipped.empty()) {
    std::string why = obstacle;
    if (!locks_visible) why += std::string(why.empty() ? "" : "; ") + "/proc/locks is missing, a waiting lock cannot be seen";
    GTEST_SKIP() << why << "; skipped:" << skipped;
  }
}

// A FIFO whose reader leaves between the open and the write: the write
// fails (EPIPE) with its usual text instead of SIGPIPE ending the process,
// and SIGPIPE's disposition is as before afterwards.
TEST(StatFileWrite, ReaderGoneAfterTheOpenFailsTheWriteNotTheProcess) {
  TempDir dir;
  const std::string path = dir / "fp_BF.stat";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  ASSERT_EQ(before.sa_handler, SIG_DFL) << "the test needs SIGPIPE's default disposition";
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  testing::internal::CaptureStdout();
  const int fd = open_stat_file(path.c_str());
  ::close(reader);
  const bool written = fd >= 0 && write_stat_line(fd, path.c_str(), false_positive_line(23003, 2000, 4, 0.5));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(fd, 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(out, "write file " + path + " failed!\n");
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

// A number cut by a piece boundary that completes the last key the buffer
// holds: nothing after it may be stored, wherever the cut lies.
TEST(KeyParserCapacity, NumberCutAtThePieceBoundaryStoresNothingPastCapacity) {
  const std::string text = key_text(100) + key_text(200) + key_text(50);
  for (uint32_t capacity : {1u, 2u}) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      // One spare slot past capacity, filled with a marker that must survive.
      std::vector<Key> out(capacity + 1);
      std::memset(out[capacity].bytes, 0xA5, KEY_LEN);
      KeyParser parser(out.data(), capacity);
      const auto* data = reinterpret_cast<const unsigned char*>(text.data());
      parser.feed(data, cut);
      parser.feed(data + cut, text.size() - cut);
      parser.finish();
      EXPECT_EQ(parser.count(), capacity) << "capacity " << capacity << ", cut at " << cut;
      EXPECT_TRUE(parser.stopped()) << "capacity " << capacity << ", cut at " << cut;
      for (uint32_t b = 0; b < KEY_LEN; ++b)
        ASSERT_EQ(out[capacity].bytes[b], 0xA5) << "capacity " << capacity << ", cut at " << cut;
    }
  }
}

}  // namespace

}  // namespace filter_bench
