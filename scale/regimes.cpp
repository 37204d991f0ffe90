/*
 * Finds a regime's row by its exact name, and a Timing value's name through its row.
 */
#include "scale/regimes.h"

namespace filter_bench::scale {

const Regime* find_regime(std::string_view name) {
  for (const Regime& r : REGIMES)
    if (name == r.name) return &r;
  return nullptr;
}

const char* timing_name(Timing timing) { return regime(timing).name; }

}  // namespace filter_bench::scale
