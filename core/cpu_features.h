// The instruction-set extensions of the processor the program runs on,
// detected once. Off everywhere but on x86-64 with GCC or Clang, the only
// builds that carry vector code.
#pragma once

namespace filter_bench {

namespace cpu {

struct Features {
  bool popcnt = false;
  bool ssse3 = false;
  bool avx = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512dq = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
};

const Features& features();

}  // namespace cpu

}  // namespace filter_bench
