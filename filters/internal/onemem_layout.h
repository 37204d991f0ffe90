// Where OneMemFilter keeps a key's bits, for the per-key code and every bulk
// kernel. Internal to the filters library.
//
// The selector hash object (prime index 8) picks the word, h % W over the W =
// m / 64 + 1 words; bit hash object i picks bit number h % 64 in it. Bit
// number r has the mask 2^63 >> r: bit 0 is the most significant bit.
#pragma once

#include <cstdint>

#include "filters/internal/bit_order.h"
#include "filters/internal/fast_mod.h"

namespace filter_bench {

namespace onemem {

inline constexpr uint32_t SELECTOR_PRIME_INDEX = 8;
inline constexpr uint32_t WORD_BITS = 64;
inline constexpr BitOrder BIT_ORDER = BitOrder::MsbFirst;

constexpr uint32_t word_count(uint32_t m) { return m / WORD_BITS + 1; }
// Word chosen by a selector value; `words` divides by the word count.
constexpr uint32_t word_index(uint32_t selector_value, const FastMod& words) {
  return words(selector_value);
}
constexpr uint32_t bit_number(uint32_t hash_value) { return hash_value % WORD_BITS; }
constexpr uint64_t bit_mask(uint32_t bit_number) { return cell_bit_mask<uint64_t, BIT_ORDER>(bit_number); }
// 1 when bit number bit_number of word is set, else 0.
constexpr uint32_t bit_set(uint64_t word, uint32_t bit_number) { return cell_bit<BIT_ORDER>(word, bit_number); }

}  // namespace onemem

}  // namespace filter_bench
