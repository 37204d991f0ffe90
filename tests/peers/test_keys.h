// Distinct 13-byte keys for the peers' tests: key i holds a bijective mix of
// i, so any two indices give different keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace peers_test {

inline constexpr std::size_t LEN = 13;

inline uint64_t mix(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dull;
  x ^= x >> 33;
  return x;
}

// count keys back to back, indices first .. first + count - 1.
inline std::vector<unsigned char> keys(uint64_t first, std::size_t count) {
  std::vector<unsigned char> out(count * LEN);
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t v = mix(first + i);
    std::memcpy(&out[i * LEN], &v, 8);
    const uint64_t tail = mix(v + 0x1234567);
    std::memcpy(&out[i * LEN + 8], &tail, 5);
  }
  return out;
}

}  // namespace peers_test
