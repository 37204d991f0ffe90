/*
 * Selecting a sweep yields a row that carries its own loop function, so the caller needs no switch
 * on the parameter. Each loop passes one (m, n, k) at a time to the variant's run.
 */
#include "driver/sweeps.h"

#include "driver/find_row.h"

namespace filter_bench {

namespace {

// The bound last is inclusive: m runs from 32003 to 44803 in 20 steps of 640, so 21 experiments.
constexpr Sweep SWEEPS[] = {
    {"m", 32003, 640, 44803, 0, 4000, 6, &sweep_m},
    {"n", 1000, 20, 2000, 22003, 0, 8, &sweep_n},
    {"k", 4, 2, 16, 23003, 2000, 0, &sweep_k},
};

}  // namespace

std::span<const Sweep> sweeps() { return SWEEPS; }

const Sweep* find_sweep(std::span<const Sweep> rows, std::string_view word) {
  return find_row(rows, &Sweep::word, word);
}

void sweep_m(const Sweep& s, const Variant& row, const Bench& bench) {
  for (uint32_t m = s.first; m <= s.last; m += s.step) row.run(bench, m, s.n, s.k);
}

void sweep_n(const Sweep& s, const Variant& row, const Bench& bench) {
  for (uint32_t n = s.first; n <= s.last; n += s.step) row.run(bench, s.m, n, s.k);
}

void sweep_k(const Sweep& s, const Variant& row, const Bench& bench) {
  for (uint32_t k = s.first; k <= s.last; k += s.step) row.run(bench, s.m, s.n, k);
}

}  // namespace filter_bench
