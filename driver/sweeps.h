// The parameter sweeps: each walks one of m, n and k over a fixed series,
// holds the other two fixed, and runs one experiment of a variant for every
// value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/variants.h"

namespace filter_bench {

struct Sweep {
  std::string_view word;  // the word of argv[2] that selects the sweep
  uint32_t first, step, last;
  uint32_t m, n, k;       // the fixed values; the swept one is ignored
  // sweep_m, sweep_n or sweep_k: which parameter walks the series.
  void (*run)(const Sweep& sweep, const Variant& row, const Bench& bench);
};

// The rows "m", "n" and "k".
std::span<const Sweep> sweeps();

// The row of rows whose word equals word exactly, or null.
const Sweep* find_sweep(std::span<const Sweep> rows, std::string_view word);

// One experiment of row for each value of the sweep's series, in the
// parameter the function names.
void sweep_m(const Sweep& sweep, const Variant& row, const Bench& bench);
void sweep_n(const Sweep& sweep, const Variant& row, const Bench& bench);
void sweep_k(const Sweep& sweep, const Variant& row, const Bench& bench);

}  // namespace filter_bench
