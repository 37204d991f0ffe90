// The experiments a sweep row stands for, as the tests read them: which
// parameter its function walks and the (m, n, k) of each value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/sweeps.h"

namespace filter_bench {

namespace sweep_series {

// "m", "n" or "k": the parameter sweep.run walks.
inline std::string_view swept(const Sweep& sweep) {
  if (sweep.run == &sweep_m) return "m";
  if (sweep.run == &sweep_n) return "n";
  if (sweep.run == &sweep_k) return "k";
  return "?";
}

struct Triple {
  uint32_t m, n, k;  // k as the sweep gives it, before a row halves it
};

inline std::vector<Triple> triples(const Sweep& sweep) {
  std::vector<Triple> all;
  for (uint32_t v = sweep.first; v <= sweep.last; v += sweep.step) {
    Triple t{sweep.m, sweep.n, sweep.k};
    (swept(sweep) == "m" ? t.m : swept(sweep) == "n" ? t.n : t.k) = v;
    all.push_back(t);
  }
  return all;
}

}  // namespace sweep_series

}  // namespace filter_bench
