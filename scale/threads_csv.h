// scale_threads.csv: one line per threaded row (scale/thread_rows.h), its
// aggregate and per-thread figures per mix beside the floors of its thread
// count, then the settings and machine fields, as the other files give them.
#pragma once

#include <string>

#include "scale/csv.h"
#include "scale/thread_rows.h"

namespace filter_bench::scale {

inline constexpr const char* THREADS_FILE = "scale_threads.csv";

std::string threads_csv_header();
std::string threads_csv_line(const ThreadRow& row, const RunRecord& record);

}  // namespace filter_bench::scale
