// The measured variants (one table row each) and the job that measures one
// filter shape: build F filters, insert their keys, count false positives,
// then time positive, negative and mixed queries per filter choice and
// timing mode. One Row per (variant, mode, size, timing).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scale/machine.h"
#include "scale/measure.h"
#include "scale/perf_counters.h"
#include "scale/query_stream.h"

namespace scale {

inline constexpr std::array<Mix, 3> MIXES = {Mix::positive, Mix::negative, Mix::mixed};

// Rows of one mode share a mode name: "sizes", "many_uniform",
// "many_skewed" or "fp" (false positives only, no timing).
struct Job {
  std::string mode;            // "sizes", "many" or "fp"
  uint32_t m = 0, n = 0, k = 0;
  uint32_t filters = 1;
  std::vector<Pick> picks;     // one set of rows per pick ("fp": none)
  std::vector<Timing> timings;
  uint64_t fp_keys = 1000000;
  uint64_t seed = keygen::DEFAULT_SEED;
};

struct Row {
  std::string mode, variant;
  std::string timing;          // "independent", "dependent" or "none"
  uint32_t m = 0, n = 0, k = 0;
  uint32_t filters = 1;
  uint64_t filter_bytes = 0, total_bytes = 0;
  double bits_per_key = 0;     // bits the filter holds per inserted key
  bool timed = false;
  std::array<QueryFigures, 3> mixes{};  // in MIXES order
  std::array<uint32_t, 3> floor_hashes{};  // lookup2 hashes a query of each mix computes at least
  double fp_rate = 0;
  uint64_t fp_keys = 0;
  double insert_ns = 0;
  double load = -1;            // one-minute load average when the row was measured
};

// Shared by every job of a run.
struct Context {
  TimingSettings timing;
  const PerfCounters* counters = nullptr;  // null: no hardware counts
  std::function<void(const std::string&)> progress = [](const std::string&) {};
};

using JobRunner = std::vector<Row> (*)(const Job&, const Context&);

struct Variant {
  const char* name;
  uint32_t sizes_k;               // default k of the sizes and fp modes
  bool halves_many_k;             // runs the many-filter k halved, as filter_bench does
  std::optional<std::string> (*cannot_build)(uint32_t m, uint32_t n, uint32_t k);
  uint64_t (*bytes_for)(uint32_t m, uint32_t n);  // bytes of one filter's array
  JobRunner run;
};

// bf, onemem, twinbit and (when built with it) libbloom.
std::span<const Variant> variants();
const Variant* find_variant(const std::string& name);

}  // namespace scale
