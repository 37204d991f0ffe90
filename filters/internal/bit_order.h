// Which end of a byte or word a filter counts its bit numbers from: the one
// choice the three filter layouts make differently. Internal to the filters
// library.
#pragma once

#include <cstdint>

namespace filter_bench {

enum class BitOrder : uint8_t {
  MsbFirst,  // bit number 0 is the most significant bit
  LsbFirst,  // bit number 0 is the least significant bit
};

// The mask of bit number `bit` (0 .. bits of Cell - 1) of a Cell.
template <class Cell, BitOrder ORDER>
constexpr Cell cell_bit_mask(uint32_t bit) {
  constexpr uint32_t BITS = 8 * sizeof(Cell);
  if constexpr (ORDER == BitOrder::MsbFirst)
    return static_cast<Cell>((Cell{1} << (BITS - 1)) >> bit);
  else
    return static_cast<Cell>(Cell{1} << bit);
}

// Bit number `bit` of cell: 1 when set, else 0, as a value the branch-free
// bulk counts add up. The shifts are the ones the scalar counts were tuned
// with: a byte shifted down, a word counted from the top shifted up to its
// top bit and down.
template <BitOrder ORDER, class Cell>
constexpr uint32_t cell_bit(Cell cell, uint32_t bit) {
  constexpr uint32_t BITS = 8 * sizeof(Cell);
  if constexpr (ORDER == BitOrder::LsbFirst)
    return static_cast<uint32_t>(cell >> bit) & 1u;
  else if constexpr (BITS < 32)
    return (uint32_t{cell} >> (BITS - 1 - bit)) & 1u;
  else
    return static_cast<uint32_t>(static_cast<Cell>(cell << bit) >> (BITS - 1));
}

}  // namespace filter_bench
