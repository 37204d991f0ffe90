// What a mode holds at once, known before it runs. Its cells go in groups
// of sizes (one floor size each: one m, or all of the many-filter mode),
// built, timed and freed one group after the other: consecutive sizes,
// largest first, as long as their built filters and floors fit half of
// --build-memory. While a group is timed it holds its floors and its built
// filters (arrays and objects); while it builds, one cell may hold more
// than it keeps (a copy of its keys until built from all of them at once).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "scale/machine.h"
#include "scale/modes.h"

namespace filter_bench::scale {

struct CellMemory {
  uint64_t built = 0;     // its filters' arrays and objects, all of them
  uint64_t building = 0;  // that and what it holds only while it builds
  bool slow = false;      // filled key by key: among equal sizes it starts first
};
CellMemory cell_memory(const Planned& cell);

struct Group {
  std::vector<uint64_t> sizes;       // floor sizes, largest first
  std::vector<std::size_t> members;  // the cells, as indices of the plan
  uint64_t floors = 0;               // the floors' arrays (0 in an untimed mode)
  uint64_t built = 0;                // the built filters
  uint64_t largest_build = 0;        // the most one build holds beyond what it keeps
  uint64_t held() const { return floors + built; }
  // The most it can hold: every filter built and the largest build beside
  // them (the builds start largest first, so it is mostly less).
  uint64_t peak() const { return held() + largest_build; }
};

// The groups of plan under --build-memory.
std::vector<Group> plan_groups(std::span<const Planned> plan, uint64_t build_memory);

// "" when every group holds its floors and filters within build_memory and
// its peak within limit; else why not, naming the option to change.
std::string check_memory(const ModeRow& mode, std::span<const Planned> plan, std::span<const Group> groups,
                         uint64_t build_memory, const MemoryLimit& limit);

// Builds the cells of group side by side within build_memory (less what
// its floors hold) on up to threads threads, the largest first, into
// cells (one per member, in order). A build that runs out of memory (or
// cannot start a thread) is caught and the builds after it are skipped:
// returns "" or that failure's line, naming the variant, its size and the
// options that make it smaller.
std::string build_group(const ModeRow& mode, std::span<const Planned> plan, const Group& group, uint32_t threads,
                        uint64_t build_memory, const std::function<std::unique_ptr<Cell>(const Planned&)>& build,
                        std::vector<std::unique_ptr<Cell>>& cells);

// 123 B, 4.5 MiB, 3.25 GiB.
std::string byte_text(uint64_t bytes);

}  // namespace filter_bench::scale
