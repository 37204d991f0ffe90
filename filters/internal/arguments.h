// The constructors' argument checks. Internal to the filters library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace filter_bench {

// Throws std::invalid_argument "FILTER(m, k): k = K is above LIMIT (WHY)".
inline void require_k_at_most(const char* filter, uint32_t m, uint32_t k, uint32_t limit, const char* why) {
  if (k <= limit) return;
  throw std::invalid_argument(std::string(filter) + "(" + std::to_string(m) + ", " + std::to_string(k) +
                              "): k = " + std::to_string(k) + " is above " + std::to_string(limit) + " (" + why +
                              ")");
}

}  // namespace filter_bench
