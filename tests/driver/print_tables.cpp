// Prints the driver's variant and sweep rows, one per line, for
// tables_match_report.py to hold against the report's own rows:
//   variant WORD K_DIVISOR SPEED_FILE MEMORY_FILE|- FP_FILE
//   sweep WORD SWEPT FIRST STEP LAST M|- N|- K|-
#include <cstdio>
#include <string>

#include "driver/sweeps.h"
#include "driver/variants.h"
#include "tests/driver/sweep_series.h"

namespace filter_bench {

namespace {

std::string fixed(const Sweep& s, const char* parameter, uint32_t value) {
  return sweep_series::swept(s) == parameter ? "-" : std::to_string(value);
}

}  // namespace

}  // namespace filter_bench

int main() {
  using namespace filter_bench;
  for (const Variant& v : variants())
    std::printf("variant %.*s %d %s %s %s\n", static_cast<int>(v.command_word.size()), v.command_word.data(),
                v.k_handed_over == KHandedOver::Half ? 2 : 1, v.query_speed_file,
                v.memory_access_file != nullptr ? v.memory_access_file : "-", v.false_positive_file);
  for (const Sweep& s : sweeps())
    std::printf("sweep %.*s %s %u %u %u %s %s %s\n", static_cast<int>(s.word.size()), s.word.data(),
                sweep_series::swept(s).data(),
                s.first, s.step, s.last, fixed(s, "m", s.m).c_str(), fixed(s, "n", s.n).c_str(),
                fixed(s, "k", s.k).c_str());
  return 0;
}
