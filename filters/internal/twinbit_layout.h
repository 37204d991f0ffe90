// Where TwinBitFilter keeps a key's bits, for the per-key code and every bulk
// kernel. Internal to the filters library.
//
// Hash value h of hash object i picks word h % W of the W = m / 64 + 1 words
// and bit p = h % 64 in it; the key's offset o = t % 63 + 1 (1 to 63), t the
// value of hash object k, gives the second bit q = (p + o) % 64 of the same
// word. Bit number p has the mask 1 << p: bit 0 is the least significant bit.
#pragma once

#include <cstdint>

#include "filters/internal/bit_order.h"
#include "filters/internal/fast_mod.h"

namespace filter_bench {

namespace twinbit {

inline constexpr uint32_t WORD_BITS = 64;
inline constexpr BitOrder BIT_ORDER = BitOrder::LsbFirst;
// Offsets run from OFFSET_MIN to OFFSET_MIN + OFFSET_RANGE - 1: never 0 or a
// whole word, so q always differs from p.
inline constexpr uint32_t OFFSET_MIN = 1;
inline constexpr uint32_t OFFSET_RANGE = WORD_BITS - 1;

constexpr uint32_t word_count(uint32_t m) { return m / WORD_BITS + 1; }
// Word chosen by a hash value; `words` divides by the word count.
constexpr uint32_t word_index(uint32_t hash_value, const FastMod& words) {
  return words(hash_value);
}
constexpr uint32_t offset(uint32_t hash_value) { return hash_value % OFFSET_RANGE + OFFSET_MIN; }
constexpr uint32_t first_bit(uint32_t hash_value) { return hash_value % WORD_BITS; }
constexpr uint32_t second_bit(uint32_t first_bit, uint32_t offset) {
  return (first_bit + offset) % WORD_BITS;
}
constexpr uint64_t bit_mask(uint32_t bit_number) { return cell_bit_mask<uint64_t, BIT_ORDER>(bit_number); }
// 1 when both bits of a key (first bit p, offset o) are set in word, else 0.
constexpr uint32_t both_set(uint64_t word, uint32_t p, uint32_t o) {
  return cell_bit<BIT_ORDER>(word, p) & cell_bit<BIT_ORDER>(word, second_bit(p, o));
}

}  // namespace twinbit

}  // namespace filter_bench
