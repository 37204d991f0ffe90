// The program: filter_bench VARIANT SWEEP. Loads the key set, runs one sweep
// for one variant and prints the closing line. Always returns 0.
#pragma once

#include <span>

#include "driver/key_set.h"
#include "driver/perf_counter.h"
#include "driver/sweeps.h"
#include "driver/variants.h"

namespace filter_bench {

// The parent directory's key file, tried before "all.bytes".
inline constexpr const char* PARENT_KEY_FILE = "../all.bytes";
inline constexpr const char* LOCAL_KEY_FILE = "all.bytes";

// What a program is made of beside its command line: filter_bench takes the
// defaults; another program (plain_filter_bench, a test) brings its own rows,
// loader or counter.
struct Program {
  std::span<const Variant> variant_rows = variants();
  std::span<const Sweep> sweep_rows = sweeps();
  // Fills key_set from the file at path: 1, or 0 when it cannot (see
  // load_key_set).
  int (*load)(const char* path) = &load_key_set;
  Clock clock = PERFORMANCE_COUNTER;
};

int filter_bench_main(int argc, char** argv, const Program& program = {});

}  // namespace filter_bench
