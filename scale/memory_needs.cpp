/*
 * Works out in advance how much memory each planned cell takes, packs the cells into groups,
 * refuses groups that are too large and builds those that run. The estimate of cell_memory feeds
 * all of this: plan_groups sums it per floor size, check_memory compares the sums with the two
 * limits, and build_group hands it to build_within as the cost of each build. Groups refer to
 * cells by index into the plan, so the plan must keep its order between grouping and building.
 * Concurrent builds share one failure text behind a mutex, while each writes its own slot of
 * cells.
 */
#include "scale/memory_needs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "scale/build_schedule.h"

namespace filter_bench::scale {

CellMemory cell_memory(const Planned& cell) {
  const Variant& v = *cell.variant;
  const Job& job = cell.job;
  CellMemory out;
  out.built = (v.bytes_for(job.m, job.n) + v.object_bytes) * job.filters;
  // Every filter holds its copy until built; a few build at once (one per
  // insert thread of a cell).
  const uint64_t held = uint64_t{v.held_bytes_per_key} * job.n * job.filters;
  // At most 8 filters are charged for build scratch, while the held keys above count for every
  // filter. With 1000 filters of 100 keys at 16 build bytes per key this is 16 * 100 * 8 = 12,800
  // bytes.
  const uint64_t temporary = uint64_t{v.build_bytes_per_key} * job.n * std::min<uint32_t>(job.filters, 8);
  out.building = out.built + held + temporary;
  // A small single filter is built again over other key sets, one at a
  // time, for the spread of its false-positive rate.
  const uint64_t one = v.bytes_for(job.m, job.n);
  if (job.filters == 1 && one <= FP_SPREAD_MAX_BYTES)
    out.building += one + v.object_bytes + uint64_t{v.held_bytes_per_key + v.build_bytes_per_key} * job.n;
  out.slow = std::string(v.insert_call) == "insert";
  return out;
}

std::vector<Group> plan_groups(std::span<const Planned> plan, uint64_t build_memory) {
  // The descending order of both maps matters: it sets the order of the sizes given to
  // group_sizes, and the two maps must stay in step by key.
  std::map<uint64_t, std::vector<std::size_t>, std::greater<>> of_size;
  std::map<uint64_t, uint64_t, std::greater<>> held_of_size;
  // The first cell speaks for the whole plan: a plan holds the cells of one mode, and an untimed
  // mode gives its cells no picks.
  const bool timed = !plan.empty() && !plan.front().job.picks.empty();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // The floor is added only when a size is first met, so the emptiness test has to come before
    // the push_back. Two cells of 120 built bytes over a 100-byte floor make 100 + 120 + 120 = 340
    // bytes.
    const uint64_t size = plan[i].floor_bytes;
    // A size holds its floor's array beside its filters.
    if (of_size[size].empty() && timed) held_of_size[size] += size;
    of_size[size].push_back(i);
    held_of_size[size] += cell_memory(plan[i]).built;
  }
  const std::vector<std::pair<uint64_t, uint64_t>> sizes(held_of_size.begin(), held_of_size.end());
  std::vector<Group> groups;
  for (const std::vector<uint64_t>& group_of : group_sizes(sizes, build_memory / 2)) {
    Group g;
    g.sizes = group_of;
    for (const uint64_t size : group_of) {
      if (timed) g.floors += size;
      for (const std::size_t i : of_size[size]) {
        g.members.push_back(i);
        const CellMemory memory = cell_memory(plan[i]);
        g.built += memory.built;
        // A maximum, not a sum, because the peak sets one build's extra memory beside everything
        // already built.
        g.largest_build = std::max(g.largest_build, memory.building - memory.built);
      }
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

std::string build_group(const ModeRow& mode, std::span<const Planned> plan, const Group& group, uint32_t threads,
                        uint64_t build_memory, const std::function<std::unique_ptr<Cell>(const Planned&)>& build,
                        std::vector<std::unique_ptr<Cell>>& cells) {
  const std::vector<std::size_t>& members = group.members;
  cells.clear();
  // Every slot starts as a null pointer, in member order, so builds may finish in any order.
  cells.resize(members.size());
  std::vector<BuildItem> estimates;
  for (const std::size_t i : members) {
    const CellMemory memory = cell_memory(plan[i]);
    estimates.push_back({memory.building, memory.built, memory.slow});
  }
  // The floors are held through the builds, so taken from their budget.
  const uint64_t budget = build_memory - std::min(group.floors, build_memory / 2);
  std::mutex mutex;
  std::string failure;
  // Only the first failure is kept; later ones from builds already running are dropped. The lock
  // is needed because builds call this from several threads.
  auto note = [&](const Planned& p, const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!failure.empty()) return;
    failure = why + " building " + p.variant->name + " " + mode.name + " m = " + std::to_string(p.job.m) +
              (p.job.filters > 1 ? " x " + std::to_string(p.job.filters) + " filters" : "") + " (" +
              byte_text(cell_memory(p).building) + "); lower " + mode.size_option +
              " or --build-memory, or give fewer --variants";
  };
  auto failed = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return !failure.empty();
  };
  try {
    build_within(estimates, threads, budget, [&](std::size_t c) {
      const Planned& p = plan[members[c]];
      // Builds that start after a failure return at once and leave their slot null.
      if (failed()) return;
      try {
        cells[c] = build(p);
      } catch (const std::bad_alloc&) {
        note(p, "out of memory");
      } catch (const std::system_error& e) {
        note(p, std::string("cannot start a thread (") + e.what() + ")");
      }
    });
  } catch (const std::system_error& e) {
    // build_within's own threads.
    note(plan[members.front()], std::string("cannot start a thread (") + e.what() + ")");
  }
  // Dropping the cells frees the filters that did get built, so a caller sees either a full group
  // or none.
  if (!failure.empty()) cells.clear();
  return failure;
}

std::string byte_text(uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so the index stays within the table. 4,718,592 bytes enter as 4608
    // KiB, are divided once more and print as 4.5 MiB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
      value /= 1024;
      ++unit;
    }
    std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
  }
  return text;
}

std::string check_memory(const ModeRow& mode, std::span<const Planned> plan, std::span<const Group> groups,
                         uint64_t build_memory, const MemoryLimit& limit) {
  for (const Group& g : groups) {
    // Members run from the largest size down, so the first one names the largest m of the group.
    const Planned& first = plan[g.members.front()];
    std::string where = std::string(mode.name) + ": m = " + std::to_string(first.job.m);
    if (g.sizes.size() > 1) where += " and " + std::to_string(g.sizes.size() - 1) + " smaller sizes";
    if (first.job.filters > 1) where += " x " + std::to_string(first.job.filters) + " filters";
    const std::string what = std::to_string(g.members.size()) + (g.members.size() == 1 ? " cell" : " cells") +
                             (g.floors > 0 ? " and floors" : "");
    const std::string lower = "lower " + std::string(mode.size_option) + " or give fewer --variants";
    if (g.held() > build_memory)
      return where + ": its " + what + " hold " + byte_text(g.held()) + " at once, more than --build-memory (" +
             byte_text(build_memory) + "); " + lower + ", or raise --build-memory";
    if (limit.bytes > 0 && g.peak() > limit.bytes)
      return where + ": its " + what + " need up to " + byte_text(g.peak()) + " at once" +
             (g.largest_build > 0
                  ? " (" + byte_text(g.held()) + " built, " + byte_text(g.largest_build) + " more for the largest build)"
                  : "") +
             ", more than the " + byte_text(limit.bytes) + " this process may use (" + limit.source + "); " + lower;
  }
  return "";
}

}  // namespace filter_bench::scale
