// The detected features against the kernel's own list of the processor's
// flags, an independent source.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/cpu_features.h"

namespace filter_bench {

namespace {

// Takes the first line of /proc/cpuinfo that begins with "flags", splits it into a set of words
// and compares each listed field of cpu::features() with the presence of its word. The comparison
// works both ways: a feature reported but absent from the set fails just like one that is missed.
TEST(CpuFeatures, MatchTheFlagsTheKernelReports) {
#if !(defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)))
  GTEST_SKIP() << "features are detected only on x86-64 with GCC or Clang";
#else
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  // The loop also ends when the file runs out or never opened, so the prefix is tested again.
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::set<std::string> flags;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string w; words >> w;) flags.insert(w);

  const cpu::Features& f = cpu::features();
  const struct {
    const char* flag;
    bool detected;
  } cases[] = {
      {"popcnt", f.popcnt},     {"ssse3", f.ssse3},       {"avx", f.avx},
      {"avx2", f.avx2},         {"avx512f", f.avx512f},   {"avx512bw", f.avx512bw},
      {"avx512dq", f.avx512dq}, {"avx512vl", f.avx512vl}, {"avx512vbmi", f.avx512vbmi},
  };
  for (const auto& c : cases) EXPECT_EQ(c.detected, flags.count(c.flag) == 1) << c.flag;
  EXPECT_EQ(&cpu::features(), &f) << "detected once";
#endif
}

}  // namespace

}  // namespace filter_bench
