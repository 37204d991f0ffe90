// A chain of dependent integer additions: each waits for the one before it
// and takes one cycle on every current x86-64 and Arm core, so additions per
// nanosecond are the clock in GHz. clock_probe times it.
#pragma once

#include <cstdint>

namespace filter_bench::clock_chain {

inline constexpr uint64_t ADDS = 2'000'000;

// ADDS dependent additions of step to x. Written in assembly where it can
// be, so the chain is the same whatever the optimisation level; elsewhere
// the empty asm keeps the sum in a register the compiler must assume changed.
[[gnu::noinline]] inline uint64_t run(uint64_t x, uint64_t step) {
  uint64_t steps = ADDS / 8;
#if defined(__x86_64__)
  asm volatile(
      "1:\n\t"
      "add %[s], %[x]\n\tadd %[s], %[x]\n\tadd %[s], %[x]\n\tadd %[s], %[x]\n\t"
      "add %[s], %[x]\n\tadd %[s], %[x]\n\tadd %[s], %[x]\n\tadd %[s], %[x]\n\t"
      "dec %[n]\n\t"
      "jnz 1b"
      : [x] "+r"(x), [n] "+r"(steps)
      : [s] "r"(step)
      : "cc");
#elif defined(__aarch64__)
  asm volatile(
      "1:\n\t"
      "add %[x], %[x], %[s]\n\tadd %[x], %[x], %[s]\n\tadd %[x], %[x], %[s]\n\tadd %[x], %[x], %[s]\n\t"
      "add %[x], %[x], %[s]\n\tadd %[x], %[x], %[s]\n\tadd %[x], %[x], %[s]\n\tadd %[x], %[x], %[s]\n\t"
      "subs %[n], %[n], #1\n\t"
      "b.ne 1b"
      : [x] "+r"(x), [n] "+r"(steps)
      : [s] "r"(step)
      : "cc");
#else
  for (; steps != 0; --steps) {
    for (int i = 0; i < 8; ++i) {
      x += step;
      asm volatile("" : "+r"(x));
    }
  }
#endif
  return x;
}

}  // namespace filter_bench::clock_chain
