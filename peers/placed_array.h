// The arrays of the peer designs, placed as the filters' own arrays are
// (filters/filter_memory.h): zero-filled, and on their own 2 MiB-aligned
// mapping marked for transparent huge pages when they are large, so that
// peers and filters meet the same TLB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/filter_memory.h"

namespace filter_bench {

namespace peers {

template <class Cell>
class PlacedArray {
 public:
  PlacedArray() = default;
  explicit PlacedArray(std::size_t count) : count_(count) {
    if constexpr (sizeof(Cell) == 8)
      cells_ = make_word_array(count == 0 ? 1 : count);
    else
      cells_ = make_byte_array(count == 0 ? 1 : count);
  }
  Cell* data() { return cells_.get(); }
  const Cell* data() const { return cells_.get(); }
  std::size_t size() const { return count_; }
  Cell& operator[](std::size_t i) { return cells_[i]; }
  Cell operator[](std::size_t i) const { return cells_[i]; }
  bool huge_pages() const { return cells_.get_deleter().huge_pages; }

 private:
  FilterArray<Cell> cells_;
  std::size_t count_ = 0;
};

using PlacedWords = PlacedArray<uint64_t>;

}  // namespace peers

}  // namespace filter_bench
