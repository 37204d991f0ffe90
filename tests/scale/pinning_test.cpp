#include "scale/pinning.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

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

}  // namespace
