#include "scale/pinning.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <thread>

namespace scale = filter_bench::scale;

namespace {

int count_in_new_thread() {
  int count = 0;
  std::thread([&] { count = scale::allowed_cpu_count(); }).join();
  return count;
}

// A build after pinned rounds must not run its threads on the one CPU.
TEST(Pinning, ThreadsMadeAfterUnpinningGetEveryRememberedCpu) {
  scale::remember_cpus();
  const int all = scale::allowed_cpu_count();
  ASSERT_GT(all, 0);
  if (all < 2) GTEST_SKIP() << "one CPU allowed here: pinning changes nothing to check";
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  ASSERT_EQ(scale::pin_to_cpu(first), "");
  EXPECT_EQ(count_in_new_thread(), 1);  // what the builds got before
  scale::unpin_to_remembered_cpus();
  EXPECT_EQ(scale::allowed_cpu_count(), all);
  EXPECT_EQ(count_in_new_thread(), all);
}

TEST(Pinning, ACpuThatDoesNotExistIsRefused) {
  EXPECT_NE(scale::pin_to_cpu(-1), "");
  EXPECT_NE(scale::pin_to_cpu(1 << 20), "");
}

// --cpu takes only a CPU of the mask the program was started with.
TEST(Pinning, OnlyACpuOfTheStartingMaskIsAllowed) {
  scale::remember_cpus();
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  EXPECT_EQ(scale::cpu_not_allowed(first), "");
  int outside = CPU_SETSIZE - 1;
  while (outside >= 0 && CPU_ISSET(outside, &set)) --outside;
  ASSERT_GE(outside, 0);
  const std::string why = scale::cpu_not_allowed(outside);
  EXPECT_EQ(why.rfind(std::to_string(outside) + " is not one of the CPUs this process may run on (", 0), 0u) << why;
  EXPECT_NE(why.find(std::to_string(first)), std::string::npos) << why;
  // Pinned to one CPU when remembered, only that one is allowed.
  if (CPU_COUNT(&set) < 2) GTEST_SKIP() << "one CPU allowed here: no narrower mask to try";
  ASSERT_EQ(scale::pin_to_cpu(first), "");
  scale::remember_cpus();
  int second = first + 1;
  while (!CPU_ISSET(second, &set)) ++second;
  EXPECT_EQ(scale::cpu_not_allowed(second),
            std::to_string(second) + " is not one of the CPUs this process may run on (" + std::to_string(first) + ")");
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  scale::remember_cpus();
}

}  // namespace
