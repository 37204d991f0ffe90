// filter_scale's whole program as a call: its main() is
// filter_scale_main(argc, argv), and a program of another project passes
// its own rows (scale/user_filter.h), measured beside the table's in every
// mode and regime and written to the same CSV files.
#pragma once

#include <span>

#include "scale/runs.h"

namespace filter_bench::scale {

// Adds extra_rows after the table's (once per process: a second call finds
// their names taken), then runs as filter_scale does with argv. Returns the
// exit status: 0 done, 1 failure (a refused extra row among them), 2 usage.
int filter_scale_main(int argc, char** argv, std::span<const Variant> extra_rows = {});

}  // namespace filter_bench::scale
