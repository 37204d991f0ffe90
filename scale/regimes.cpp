#include "scale/regimes.h"

namespace scale {

const Regime* find_regime(std::string_view name) {
  for (const Regime& r : REGIMES)
    if (name == r.name) return &r;
  return nullptr;
}

const char* timing_name(Timing timing) { return regime(timing).name; }

}  // namespace scale
