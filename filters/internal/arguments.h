// The constructors' argument checks. Internal to the filters library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace filter_bench {

// Throws std::invalid_argument "FILTER(m, k): k = K is above LIMIT (WHY)".
inline void require_k_at_most(const char* filter, uint32_t m, uint32_t k, uint32_t limit, const char* why) {
  if (k <= limit) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s(%u, %u): k = %u is above %u (%s)", filter, static_cast<unsigned>(m),
                static_cast<unsigned>(k), static_cast<unsigned>(k), static_cast<unsigned>(limit), why);
  throw std::invalid_argument(text);
}

// Throws std::invalid_argument "FILTER(0, k): m = 0 WHY" when m is 0.
inline void require_m_above_zero(const char* filter, uint32_t m, uint32_t k, const char* why) {
  if (m > 0) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s(0, %u): m = 0 %s", filter, static_cast<unsigned>(k), why);
  throw std::invalid_argument(text);
}

}  // namespace filter_bench
