// The length of every key of the benchmark, in bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t KEY_LEN = 13;
