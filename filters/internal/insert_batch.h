// What the filters' batched inserts share: the keys of a block are hashed
// hash object by hash object with the bulk kernels' lookup2 (bulk::hash_keys),
// their cells and bits computed for the whole block, then the bits ORed in,
// the cells of arrays past the L2 cache asked for a few ahead. Internal to the
// filters library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace filter_bench {

// Keys per block: their values (k + 2 arrays of 1024 words, 32 KiB at k = 6)
// stay in L1 or L2 until set.
inline constexpr uint32_t INSERT_BLOCK = 1024;
// Cells asked for ahead of the one being set.
inline constexpr uint32_t INSERT_AHEAD = 32;

// cells[index[r]] |= bits[r] for r < total; with prefetch, cell
// index[r + INSERT_AHEAD] is asked for before cell index[r] is set.
template <class Cell>
void or_cells(Cell* cells, const uint32_t* index, const Cell* bits, uint32_t total, bool prefetch) {
  uint32_t r = 0;
  if (prefetch) {
    for (uint32_t a = 0; a < INSERT_AHEAD && a < total; ++a) __builtin_prefetch(cells + index[a], 1);
    for (; r + INSERT_AHEAD < total; ++r) {
      __builtin_prefetch(cells + index[r + INSERT_AHEAD], 1);
      cells[index[r]] |= bits[r];
    }
  }
  for (; r < total; ++r) cells[index[r]] |= bits[r];
}

}  // namespace filter_bench
