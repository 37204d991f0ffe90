// The kernels behind bulk::count_*: one set per implementation, each in its
// own source file. Internal to the filters library.
#pragma once

#include <cstdint>

#include "filters/internal/bulk_count.h"

// The AVX2 and AVX-512 kernels are built on x86-64 with GCC or Clang
// (per-function target attributes); elsewhere only the scalar form exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BULK_HAVE_AVX2 1
#define BULK_HAVE_AVX512 1
#else
#define BULK_HAVE_AVX2 0
#define BULK_HAVE_AVX512 0
#endif

namespace filter_bench {

namespace bulk {

// Keys handled per block: the survivors of a block and their key words stay
// in buffers (about 100 KB, L2-resident) from one hash object to the next.
// 4096 ran the AVX2 counts 5-8% faster than 512 here, and 16384 no faster.
inline constexpr uint32_t BLOCK = 4096;

// Keys a prefetching level of the scalar kernel hashes ahead of the ones it
// probes, a chunk at a time: their lines (up to 16 KiB) stay in L1 until
// probed.
inline constexpr uint32_t PREFETCH_CHUNK = 256;

// Keys the vector kernels' prefetching levels hash ahead of the key they
// probe, one step at a time. On the Zen 3 machine (2^30 bits, AVX2) 32-64
// ran fastest: 64 against 256 took bf positives from 104 to 91-97 ns, onemem
// from 30 to 26; 512 and more were slower still.
inline constexpr uint32_t LANES_PREFETCH_AHEAD = 64;

// x % d for a divisor fixed in advance, in the form of Granlund and
// Montgomery ("Division by invariant integers using multiplication", 1994,
// fig. 4.1): one 32x32 high multiply, so it maps onto 32-bit vector lanes.
// Exact for every 32-bit x and d >= 1; d = 0 is taken as 1 (remainder 0), as
// FastMod does.
struct Divisor {
  uint32_t d = 1;
  uint32_t magic = 1;
  uint32_t shift1 = 0;
  uint32_t shift2 = 0;

  constexpr explicit Divisor(uint32_t divisor) : d(divisor == 0 ? 1 : divisor) {
    uint32_t l = 0;  // ceil(log2(d))
    while (l < 32 && (uint64_t{1} << l) < d) ++l;
    magic = static_cast<uint32_t>(((uint64_t{1} << 32) * ((uint64_t{1} << l) - d)) / d + 1);
    shift1 = l < 1 ? l : 1;
    shift2 = l > 1 ? l - 1 : 0;
  }

  constexpr uint32_t quotient(uint32_t x) const {
    const uint32_t t = static_cast<uint32_t>((uint64_t{magic} * x) >> 32);
    return (t + ((x - t) >> shift1)) >> shift2;
  }
  constexpr uint32_t remainder(uint32_t x) const { return x - quotient(x) * d; }
};

// One implementation's functions (bulk_count.h says what each computes).
struct Kernels {
  Tally (*bloom)(const BloomArgs& args, const unsigned char* keys, uint32_t count);
  Tally (*onemem)(const OneMemArgs& args, const unsigned char* keys, uint32_t count);
  Tally (*twinbit)(const TwinBitArgs& args, const unsigned char* keys, uint32_t count);
  Tally (*query_bloom)(const BloomArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                       bool prefetch);
  Tally (*query_onemem)(const OneMemArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                        bool prefetch);
  Tally (*query_twinbit)(const TwinBitArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                         bool prefetch);
  void (*hash_keys)(const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out);
  void (*remainders)(const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out);
};

const Kernels& scalar_kernels();
#if BULK_HAVE_AVX2
const Kernels& avx2_kernels();  // need AVX2 and POPCNT
#endif
#if BULK_HAVE_AVX512
const Kernels& avx512_kernels();  // need AVX-512 F, BW, DQ, VL and VBMI, and POPCNT
#endif

}  // namespace bulk

}  // namespace filter_bench
