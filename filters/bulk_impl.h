// The implementations of the filters' bulk counts (count_members), chosen at
// run time from what the processor offers.
#pragma once

#include <cstdint>
#include <span>

namespace filter_bench {

namespace bulk {

// Scalar runs everywhere; the others need the processor features their names
// say (Avx2: AVX2 and POPCNT; Avx512: F, BW, DQ, VL, VBMI and POPCNT).
enum class Impl : uint8_t { Scalar, Avx2, Avx512 };

// The implementations this processor runs, the fastest first; never empty
// (Scalar is always last).
std::span<const Impl> available();

// The first of available(): what count_members uses.
Impl best();

// "scalar", "avx2", "avx512".
const char* name(Impl impl);

}  // namespace bulk

}  // namespace filter_bench
