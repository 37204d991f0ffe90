// SeededHash: one member of the lookup2 hash family used by the membership
// filters. Its seed is prime_table[prime_index]; objects with different
// indices act as independent hash functions.
#pragma once

#include <cstdint>

#include "core/lookup2.h"
#include "core/prime_table.h"

namespace filter_bench {

// Number of SeededHash objects every membership filter holds.
inline constexpr uint32_t MAX_HASHES = 100;

class SeededHash {
 public:
  SeededHash() = default;

  // The index is not range-checked; callers keep it within 0..1228.
  void initialize(uint32_t prime_index) { this->prime_index = prime_index; }

  // The initial value of lookup2's c: prime_table[prime_index].
  uint32_t seed() const { return prime_table[prime_index]; }

  // lookup2 of key[0..len-1] seeded with seed().
  uint32_t hash(const unsigned char* key, uint32_t len) const { return lookup2::hash(key, len, seed()); }

  uint32_t prime_index = 0;
};

}  // namespace filter_bench
