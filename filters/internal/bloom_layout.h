// Where BloomFilter keeps a key's bits, for the per-key code and every bulk
// kernel. Internal to the filters library.
//
// Bit position p lives in byte p / 8 under the mask 0x80 >> (p % 8): position
// 0 is the most significant bit of byte 0. m = 0 maps every key to position 0
// instead of dividing by 0.
#pragma once

#include <cstdint>

#include "filters/internal/bit_order.h"

namespace filter_bench {

namespace bloom {

inline constexpr uint32_t BYTE_BITS = 8;
inline constexpr BitOrder BIT_ORDER = BitOrder::MsbFirst;

constexpr uint32_t position(uint32_t hash_value, uint32_t m) {
  return m == 0 ? 0 : hash_value % m;
}
constexpr uint32_t byte_index(uint32_t position) { return position / BYTE_BITS; }
constexpr uint32_t bit_in_byte(uint32_t position) { return position % BYTE_BITS; }
constexpr uint8_t bit_mask(uint32_t position) { return cell_bit_mask<uint8_t, BIT_ORDER>(bit_in_byte(position)); }
constexpr uint32_t byte_count(uint32_t m) { return m / BYTE_BITS + 1; }

// 1 when the bit at position is set, else 0.
constexpr uint32_t bit_set(const uint8_t* bits, uint32_t position) {
  return cell_bit<BIT_ORDER>(bits[byte_index(position)], bit_in_byte(position));
}

}  // namespace bloom

}  // namespace filter_bench
