// Looking a row up in a table of the driver by its word.
#pragma once

#include <span>
#include <string_view>

namespace filter_bench {

// The first row of rows whose word column equals word exactly, or null.
template <class Row>
const Row* find_row(std::span<const Row> rows, std::string_view Row::*word_column, std::string_view word) {
  for (const Row& row : rows)
    if (row.*word_column == word) return &row;
  return nullptr;
}

}  // namespace filter_bench
