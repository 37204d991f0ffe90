#include "driver/filter_bench.h"

#include <cstdio>

#include "driver/console_texts.h"

namespace filter_bench {

int filter_bench_main(int argc, char** argv, const Program& program) {
  if (argc < 3) return 0;
  if (program.load(PARENT_KEY_FILE) == 0 && program.load(LOCAL_KEY_FILE) == 0) {
    std::fputs(SET_FAILED_TEXT, stdout);
    return 0;
  }
  const Sweep* sweep = find_sweep(program.sweep_rows, argv[2]);
  const Variant* row = find_variant(program.variant_rows, argv[1]);
  // A word of no row runs nothing: the sweep would pass through its values.
  if (sweep != nullptr && row != nullptr) sweep->run(*sweep, *row, Bench{{key_set, MAX_KEYS}, program.clock});
  std::printf(CLOSING_TEXT, argv[1], argv[2]);
  std::fflush(stdout);
  return 0;
}

}  // namespace filter_bench
