// Builds side by side within a memory budget: each item holds `building`
// bytes while it builds and `built` bytes after; as many build at once as
// the budget holds, the largest first (the slow ones first among equals),
// and one that alone passes the budget builds alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace filter_bench::scale {

struct BuildItem {
  uint64_t building = 0;
  uint64_t built = 0;
  bool slow = false;  // among items of equal size, the slow ones start first
};

// Calls build(i) once for every item, on up to threads threads (the caller's
// among them).
void build_within(std::span<const BuildItem> items, uint32_t threads, uint64_t budget,
                  const std::function<void(std::size_t)>& build);

// Sizes, each with the bytes its built filters hold, packed into groups that
// are built and timed together: consecutive sizes (in the order given) while
// their bytes sum within budget. A size that alone passes it is a group of
// its own. Returns the sizes of each group.
std::vector<std::vector<uint64_t>> group_sizes(std::span<const std::pair<uint64_t, uint64_t>> held_of_size,
                                               uint64_t budget);

}  // namespace filter_bench::scale
