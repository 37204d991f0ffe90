// The CSV files of a run: one line per Row, with the settings and the
// machine fields the figures depend on. A hardware counter that could not
// count reads "unavailable"; a figure that does not apply is empty.
#pragma once

#include <string>
#include <vector>

#include "scale/machine.h"
#include "scale/perf_counters.h"
#include "scale/runs.h"

namespace filter_bench::scale {

struct RunRecord {
  Machine machine;
  TimingSettings timing;
  uint64_t seed = 0;                  // the key generator's seed
  std::string huge_pages;             // the kernel's transparent huge page setting
  bool huge_pages_allowed = true;     // --huge-pages: large arrays placed for them
  uint32_t build_threads = 1;         // filters built (and their inserts timed) side by side
  std::string pinning;                // the rounds' thread: "cpu N", or why not ("": not pinned)
  std::string counters_missing;       // "name: why; ..." for counters that cannot count
};

// A figure as the CSVs write it (%.6g), and a text field quoted (its
// quotes doubled).
std::string csv_number(double v);
std::string csv_quoted(const std::string& text);

std::string csv_header(const PerfCounters& counters);
// The row's `timing` word: its regime's name, "none" when untimed.
std::string timing_word(const Row& row);
std::string csv_line(const Row& row, const PerfCounters& counters, const RunRecord& record);

// Writes header and rows to path (through a temporary file of its own
// beside it, created exclusively, and a rename); returns "" or the reason
// it failed. A link or FIFO planted under a temporary name is never opened.
std::string write_csv(const std::string& path, const std::vector<Row>& rows, const PerfCounters& counters,
                      const RunRecord& record);

// The same for a header and lines made elsewhere (scale/threads_csv.h).
std::string write_csv_lines(const std::string& path, const std::string& header, const std::vector<std::string>& lines);

// "" when a file can be created in the folder of path (the test file is
// removed again), else the reason, naming the folder.
std::string check_writable(const std::string& path);

// The mixes (of "pos", "neg", "mixed") whose median lies below their hash
// floor: a timing that cannot be true.
std::string below_hash_floor(const Row& row);

// The floors of mix i of a row, in ns per query, of the kinds its regime's
// row names: its hashes (of the row's floor_hash: lookup2, XXH3-64, none)
// at the per-key or the batched cost, and its
// counted accesses (one without a counter) at the cost of one independent
// read over an array of its size, or at least one dependent read. 0 for an
// untimed row.
double hash_floor_ns(const Row& row, std::size_t mix);
double memory_floor_ns(const Row& row, std::size_t mix);
// The floor that binds mix i: the row's hash ("lookup2", "xxh3") where its
// hash floor is at least its memory floor, else "memory".
std::string binding_floor(const Row& row, std::size_t mix);

}  // namespace filter_bench::scale
