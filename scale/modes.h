// The modes of filter_scale, one row each: its name (what --modes takes),
// the CSV file it writes, the option that makes its filters smaller (named
// when one cannot be had) and the function that plans its cells. main runs
// the chosen rows in this order; the outputs are tried for every chosen row
// before anything is measured.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scale/machine.h"
#include "scale/runs.h"

namespace filter_bench::scale {

struct Options;

enum class Mode : uint8_t { sizes, many, equal, fp };

// One planned cell: its variant, its job and the array bytes of its memory
// floor (0: untimed).
struct Planned {
  const Variant* variant;
  Job job;
  uint64_t floor_bytes;
};

// What the planners read: the options, the chosen variants (in table order),
// this machine's L3 size in bytes and the memory this process may use.
struct PlanInput {
  const Options& options;
  std::span<const Variant* const> chosen;
  uint64_t l3;
  MemoryLimit limit;
  std::function<void(const std::string&)> progress = [](const std::string&) {};
  // The thread counts the sizes and many-filter cells are also timed from
  // (empty: none).
  std::vector<uint32_t> thread_counts = {};
};

struct ModeRow {
  Mode mode;
  const char* name;
  const char* file;
  const char* size_option;
  // Its cells in plan; false with a usage error in error.
  bool (*plan)(const PlanInput& input, std::vector<Planned>& plan, std::string& error);
};

struct Group;

// A mode ready to run: the cells that can be built, in its groups, and a
// line for each cell left out (a variant that cannot take its size).
struct ModePlan {
  const ModeRow* mode = nullptr;
  std::vector<Planned> cells;
  std::vector<std::string> left_out;
};

// Plans mode and checks it before anything runs: its settings, that it
// measures at least one cell, that its groups fit --build-memory and the
// memory this process may use. false with the usage error in error.
bool plan_mode(const ModeRow& mode, const PlanInput& input, ModePlan& plan, std::string& error);

std::span<const ModeRow> modes();
const ModeRow& mode_row(Mode mode);
const ModeRow* find_mode(std::string_view name);
// "sizes, many, equal, fp": the names in table order.
std::string mode_names(const char* separator = ", ");

// "" when the file of every mode given can be written into folder, else
// why the first that cannot be ("cannot write ...").
std::string check_outputs(std::span<const Mode> chosen, const std::string& folder = ".");

}  // namespace filter_bench::scale
