// The seeds a filter hands to its bulk kernel. Internal to the filters
// library.
#pragma once

#include <array>
#include <cstdint>

#include "filters/seeded_hash.h"

namespace filter_bench {

// The seeds of hashes[0 .. count-1], in order.
inline std::array<uint32_t, MAX_HASHES> seeds_of(const std::array<SeededHash, MAX_HASHES>& hashes, uint32_t count) {
  std::array<uint32_t, MAX_HASHES> seeds{};
  for (uint32_t i = 0; i < count; ++i) seeds[i] = hashes[i].seed();
  return seeds;
}

}  // namespace filter_bench
