#include "driver/sweeps.h"

#include "driver/variants.h"

namespace {

constexpr Sweep SWEEPS[] = {
    {"m", 'm', 32003, 640, 44803, 0, 4000, 6},
    {"n", 'n', 1000, 20, 2000, 22003, 0, 8},
    {"k", 'k', 4, 2, 16, 23003, 2000, 0},
};

const Sweep& sweep_of(char swept) {
  for (const Sweep& s : SWEEPS)
    if (s.swept == swept) return s;
  return SWEEPS[0];
}

}  // namespace

std::span<const Sweep> sweeps() { return SWEEPS; }

void run_sweep(const Sweep& sweep, std::string_view variant_word) {
  const Variant* row = find_variant(variant_word);
  for (uint32_t value = sweep.first; value <= sweep.last; value += sweep.step) {
    if (row == nullptr) continue;
    const uint32_t m = sweep.swept == 'm' ? value : sweep.m;
    const uint32_t n = sweep.swept == 'n' ? value : sweep.n;
    const uint32_t k = sweep.swept == 'k' ? value : sweep.k;
    row->experiment(*row, m, n, row->handed_k(k));
  }
}

void sweep_m(int, char** argv) { run_sweep(sweep_of('m'), argv[1]); }
void sweep_n(int, char** argv) { run_sweep(sweep_of('n'), argv[1]); }
void sweep_k(int, char** argv) { run_sweep(sweep_of('k'), argv[1]); }
