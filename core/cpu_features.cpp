/*
 * Fills a Features from the compiler's processor queries on the first call of features(), then
 * returns a reference to that one constant object on later calls.
 */
#include "core/cpu_features.h"

namespace filter_bench {

namespace cpu {
namespace {

Features detect() {
  Features f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  f.popcnt = __builtin_cpu_supports("popcnt");
  f.ssse3 = __builtin_cpu_supports("ssse3");
  f.avx = __builtin_cpu_supports("avx");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512bw = __builtin_cpu_supports("avx512bw");
  f.avx512dq = __builtin_cpu_supports("avx512dq");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
  f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
#endif
  return f;
}

}  // namespace

const Features& features() {
  // A local static is initialised under a lock, so concurrent first callers share one detection.
  static const Features f = detect();
  return f;
}

}  // namespace cpu

}  // namespace filter_bench
