// The length of every key of the benchmark, in bytes.
#pragma once

#include <cstdint>

namespace filter_bench {

inline constexpr uint32_t KEY_LEN = 13;

}  // namespace filter_bench
