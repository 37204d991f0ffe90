/*
 * Runs builds on several threads under one memory budget, and cuts a list of sizes into groups
 * that fit a budget where possible. The workers of build_within share a waiting list and a held
 * total under a mutex, released while build runs, so build must tolerate concurrent calls.
 * group_sizes shares no state with them.
 */
#include "scale/build_schedule.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace filter_bench::scale {

void build_within(std::span<const BuildItem> items, uint32_t threads, uint64_t budget,
                  const std::function<void(std::size_t)>& build) {
  std::vector<std::size_t> waiting(items.size());
  std::iota(waiting.begin(), waiting.end(), std::size_t{0});
  std::stable_sort(waiting.begin(), waiting.end(),
                   [&](std::size_t a, std::size_t b) {
                     if (items[a].building != items[b].building) return items[a].building > items[b].building;
                     return items[a].slow && !items[b].slow;
                   });
  std::mutex mutex;
  std::condition_variable ended;
  uint64_t held = 0;
  std::size_t running = 0;
  auto builder = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!waiting.empty()) {
      // With nothing running, the first waiting item is taken even over budget, since no build
      // remains to wake a waiter.
      const auto fits = std::find_if(waiting.begin(), waiting.end(), [&](std::size_t i) {
        return running == 0 || held + items[i].building <= budget;
      });
      if (fits == waiting.end()) {
        ended.wait(lock);
        continue;
      }
      const std::size_t i = *fits;
      waiting.erase(fits);
      held += items[i].building;
      ++running;
      lock.unlock();
      build(i);
      lock.lock();
      // What stays built remains counted: building 10 and built 4 give back 6; the min keeps the
      // unsigned difference from wrapping.
      held -= items[i].building - std::min(items[i].built, items[i].building);
      --running;
      ended.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // The calling thread works too, so threads 0 still builds everything.
  for (uint32_t t = 1; t < std::min<std::size_t>(threads, items.size()); ++t) workers.emplace_back(builder);
  builder();
  for (std::thread& w : workers) w.join();
}

std::vector<std::vector<uint64_t>> group_sizes(std::span<const std::pair<uint64_t, uint64_t>> held_of_size,
                                               uint64_t budget) {
  std::vector<std::vector<uint64_t>> groups;
  uint64_t held = 0;
  for (const auto& [size, bytes] : held_of_size) {
    // With budget 10, bytes 6, 3, 4 group as 6 and 3, then 4; an item over budget stands alone.
    if (groups.empty() || held + bytes > budget) {
      groups.emplace_back();
      held = 0;
    }
    groups.back().push_back(size);
    held += bytes;
  }
  return groups;
}

}  // namespace filter_bench::scale
