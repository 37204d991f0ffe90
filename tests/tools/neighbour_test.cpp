// neighbour as a process: each thread on the CPU it was given (as the kernel
// says, not the tool), the end on time or at a signal, and its command line.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Small arrays: the test looks at pinning and timing, not at the load.
const std::vector<std::string> SMALL = {"--bytes", "2^22", "--stream-bytes", "2^20"};

std::vector<std::string> with_small(std::vector<std::string> args) {
  args.insert(args.end(), SMALL.begin(), SMALL.end());
  return args;
}

std::set<int> allowed_cpus() {
  cpu_set_t set;
  std::set<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
  return cpus;
}

// "Cpus_allowed_list" of every thread of pid but the first, by thread id.
std::vector<std::string> worker_cpu_lists(pid_t pid) {
  std::vector<std::string> lists;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Cpus_allowed_list:", 0) == 0) lists.push_back(line.substr(line.find_first_not_of(" \t", 18)));
  }
  std::sort(lists.begin(), lists.end());
  return lists;
}

TEST(Neighbour, EachThreadRunsOnTheCpuItWasGivenUntilASignal) {
  const std::set<int> allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  // The first and the last CPU the test may use (one CPU when it has one).
  const int first = *allowed.begin(), last = *allowed.rbegin();
  std::vector<std::string> expected = {std::to_string(first)};
  if (last != first) expected.push_back(std::to_string(last));
  std::sort(expected.begin(), expected.end());
  std::string list = std::to_string(first);
  if (last != first) list += ',' + std::to_string(last);

  const test_support::TempDir scratch;
  test_support::Child child(NEIGHBOUR_PATH, with_small({"--cpus", list}), scratch.path());
  // Each worker pins itself as it starts; the kernel's view of every thread.
  std::vector<std::string> seen;
  const bool pinned = child.wait_until(
      [&] {
        seen = worker_cpu_lists(child.pid());
        return seen == expected;
      },
      20s);
  EXPECT_TRUE(pinned) << "threads allowed on: " << testing::PrintToString(seen);
  // Without --seconds it goes on until a signal.
  child.wait_until([] { return false; }, 300ms);
  EXPECT_TRUE(child.running());
  child.send(SIGTERM);
  const auto sent = Clock::now();
  bool timed_out = false;
  const test_support::ProcessResult r = child.finish(20s, &timed_out);
  ASSERT_FALSE(timed_out) << "still running 20 s after SIGTERM";
  EXPECT_LT(Clock::now() - sent, 5s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("neighbour: ended by SIGTERM\n"), std::string::npos) << r.err;
  // One line per CPU, saying it ran there only.
  for (const std::string& cpu : expected)
    EXPECT_NE(r.out.find("cpu " + cpu + ": "), std::string::npos) << r.out;
  for (const std::string& cpu : expected)
    EXPECT_NE(r.out.find("; ran on CPU " + cpu + "\n"), std::string::npos) << r.out;
}

TEST(Neighbour, StopsAfterTheTimeGiven) {
  const test_support::TempDir scratch;
  const auto begin = Clock::now();
  test_support::RunOptions options;
  options.timeout = 60s;
  const test_support::ProcessResult r = test_support::run_process(
      NEIGHBOUR_PATH, with_small({"--cpus", std::to_string(*allowed_cpus().begin()), "--seconds", "0.5"}),
      scratch.path(), options);
  const auto took = Clock::now() - begin;
  ASSERT_FALSE(r.timed_out) << "still running a minute after a run of 0.5 s";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 10s);
  EXPECT_NE(r.err.find(", for 0.5 s\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ended by"), std::string::npos) << r.err;
}

TEST(Neighbour, UsageErrorsAreOneLineAndExitTwo) {
  const std::set<int> allowed = allowed_cpus();
  int outside = 0;
  while (allowed.count(outside)) ++outside;  // the lowest CPU it may not use
  const std::string every = std::to_string(*allowed.begin()) + "-" + std::to_string(*allowed.rbegin());
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the text between "neighbour: " and ". Try"
  };
  const std::vector<Case> cases = {
      {{"--cpus", std::to_string(outside)},
       "--cpus: CPU " + std::to_string(outside) + " is not one this process may use"},
      {{"--cpus", "3-1"}, "--cpus: '3-1' is not a list of CPUs such as 0-3,8"},
      {{"--cpus", "0,,1"}, "--cpus: '0,,1' is not a list of CPUs such as 0-3,8"},
      {{"--except", every}, "no CPU left to load (--cpus without --except)"},
      {{"--load", "write"}, "--load: 'write' is not random, stream or both"},
      {{"--seconds", "0"}, "--seconds: '0' is not a time from above 0 to 86400"},
      {{"--seconds", "nan"}, "--seconds: 'nan' is not a time from above 0 to 86400"},
      {{"--bytes", "100"}, "--bytes: '100' is not a size from 4096 to 2^40"},
      {{"--stream-bytes", "2^41"}, "--stream-bytes: '2^41' is not a size from 4096 to 2^40"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"extra"}, "unexpected argument 'extra'"},
  };
  const test_support::TempDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test_support::ProcessResult r = test_support::run_process(NEIGHBOUR_PATH, c.args, scratch.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("neighbour: " + c.error, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(". Try 'neighbour --help'.\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  const test_support::ProcessResult help = test_support::run_process(NEIGHBOUR_PATH, {"--help"}, scratch.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: neighbour [OPTION]...\n", 0), 0u) << help.out;
}

}  // namespace
