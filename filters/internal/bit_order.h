// Which end of a byte or word a filter counts its bit numbers from: the one
// choice the three filter layouts make differently. Internal to the filters
// library.
#pragma once

#include <cstdint>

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

// 1 when bit number `bit` of cell is set, else 0.
template <BitOrder ORDER, class Cell>
constexpr uint32_t cell_bit(Cell cell, uint32_t bit) {
  return (cell & cell_bit_mask<Cell, ORDER>(bit)) != 0 ? 1u : 0u;
}
