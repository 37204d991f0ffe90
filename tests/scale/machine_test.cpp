// The memory this process may use: the least of the machine's memory and
// the cgroup limits from its own cgroup up, read from a fake tree.
#include "scale/machine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_process.h"

namespace scale = filter_bench::scale;

namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, since a stream cannot open a file in a missing one. The
// temporary stream closes at the end of the statement, so the text is on file before anything
// reads it.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Looks at the soft limits, the ones the kernel enforces; a getrlimit that fails counts as no
// limit.
bool address_space_limited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

// The fake tree stands in for /proc and the cgroup files, but not for the limits of the running
// process.
TEST(ScaleMachine, TheLeastMemoryLimitHolds) {
  if (address_space_limited()) GTEST_SKIP() << "this test process runs under ulimit -v or -d, which would bind first";
  const uint64_t gib = uint64_t{1} << 30;
  // The source names the file that set the least value: with "max" in job/step and 2 GiB in job,
  // it is job's. In the v1 case the 1024 bytes under cpu must not count, and the walk up from /a/b
  // has to reach the controller's root to find 1 GiB.
  struct Case {
    const char* name;
    std::string cgroup;                                   // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // under sys/fs/cgroup
    uint64_t bytes;
    std::string source;
  } cases[] = {
      {"no cgroup limit", "0::/job/step\n", {{"job/step/memory.max", "max\n"}, {"job/memory.max", "max\n"}},
       8 * gib, "physical memory"},
      {"v2, a parent's limit", "0::/job/step\n",
       {{"job/step/memory.max", "max\n"}, {"job/memory.max", std::to_string(2 * gib) + "\n"}}, 2 * gib,
       "cgroup /job memory.max"},
      {"v2, the lower of two", "0::/job/step\n",
       {{"job/step/memory.max", std::to_string(3 * gib) + "\n"}, {"job/memory.max", std::to_string(5 * gib) + "\n"}},
       3 * gib, "cgroup /job/step memory.max"},
      {"v1, the memory controller only", "5:cpu:/a\n4:memory:/a/b\n",
       {{"cpu/a/memory.limit_in_bytes", "1024\n"},
        {"memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/memory.limit_in_bytes", std::to_string(gib) + "\n"}},
       gib, "cgroup / memory.limit_in_bytes"},
      {"the machine below its cgroup", "0::/\n", {{"memory.max", std::to_string(64 * gib) + "\n"}}, 8 * gib,
       "physical memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so no limit file of an earlier case is still there to bind.
    test_support::TempDir root;
    // 8388608 kB is 8 GiB, the figure expected wherever no cgroup limit is lower.
    put(fs::path(root.path()) / "proc/meminfo", "MemTotal:        8388608 kB\nMemFree:  1000 kB\n");
    put(fs::path(root.path()) / "proc/self/cgroup", c.cgroup);
    for (const auto& [file, text] : c.files) put(fs::path(root.path()) / "sys/fs/cgroup" / file, text);
    const scale::MemoryLimit limit = scale::read_memory_limit(root.path());
    EXPECT_EQ(limit.bytes, c.bytes);
    EXPECT_EQ(limit.source, c.source);
  }
}

// ulimit -v binds below the machine, less what the process maps already.
TEST(ScaleMachine, AnAddressSpaceLimitBindsLessWhatIsMapped) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // A soft limit cannot exceed the hard one; with at least 64 GiB allowed, the 48 GiB set below
  // fits.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < (rlim_t{64} << 30))
    GTEST_SKIP() << "the hard address-space limit is too low to set one below it here";
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested rather than joined to the #elif, because a compiler without __has_feature could not parse
// the call there.
#define UNDER_ASAN 1
#endif
#endif
#ifdef UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer maps terabytes of shadow memory: no address-space limit fits it";
#endif
  // Copies the hard limit unchanged: an unprivileged process that lowers it cannot raise it again,
  // and the restore would fail.
  rlimit lowered = saved;
  lowered.rlim_cur = rlim_t{48} << 30;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  test_support::TempDir root;
  put(fs::path(root.path()) / "proc/meminfo", "MemTotal:        134217728 kB\n");  // 128 GiB
  const scale::MemoryLimit limit = scale::read_memory_limit(root.path());
  // Restored before the checks, so a failed one cannot leave the lowered limit to the tests that
  // run later in this process.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(limit.source, "ulimit -v");
  EXPECT_LT(limit.bytes, uint64_t{48} << 30);
  EXPECT_GT(limit.bytes, (uint64_t{48} << 30) - (uint64_t{4} << 30)) << "a test process maps far less than 4 GiB";
}

}  // namespace
