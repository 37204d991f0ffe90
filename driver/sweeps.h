// The three parameter sweeps: each walks one of m, n and k over a fixed
// series, holds the other two fixed, and runs the experiment of the variant
// named by argv[1] for every value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct Sweep {
  std::string_view letter;  // the word of argv[2] that selects the sweep
  char swept;               // 'm', 'n' or 'k'
  uint32_t first, step, last;
  uint32_t m, n, k;         // the fixed values; the swept one is ignored
};

std::span<const Sweep> sweeps();

// Runs every experiment of sweep for the variant word (none when no row has
// that command word).
void run_sweep(const Sweep& sweep, std::string_view variant_word);

void sweep_m(int argc, char** argv);
void sweep_n(int argc, char** argv);
void sweep_k(int argc, char** argv);
