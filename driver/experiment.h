// One experiment: builds a filter of one variant over the first n keys, times
// ten query passes over slots 0..2n-1, reads the probe counters, counts false
// positives over slots n..MAX_KEYS-1 and appends one line per measure.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/key_set.h"
#include "driver/perf_counter.h"
#include "driver/stat_files.h"
#include "driver/variants.h"

namespace experiment_detail {

// Keeps value alive and orders all memory work before the next statement:
// the timed queries cannot be dropped or moved past the end reading.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// How many of count keys from key_set[first] answer 1, with the filter's
// counters advanced as by per-key queries: the filter's bulk count over the
// keys in place (key_set is packed, KEY_LEN bytes a key).
static_assert(sizeof(Key) == KEY_LEN, "bulk counts read packed keys");

template <class Filter>
uint32_t count_positives(Filter& filter, uint32_t first, uint32_t count) {
  return filter.count_members(key_set[first].bytes, count);
}

}  // namespace experiment_detail

template <class Filter>
void run_experiment(const Variant& row, uint32_t m, uint32_t n, uint32_t k) {
  using namespace experiment_detail;
  Filter filter(m, k);
  for (uint32_t i = 0; i < n; ++i) filter.insert(key_set[i].bytes, KEY_LEN);
  std::printf("Starting to test query speed:%d,%d,%d\n", static_cast<int>(m), static_cast<int>(n),
              static_cast<int>(k));
  std::fflush(stdout);

  int64_t frequence = 0;
  if (!query_performance_frequency(&frequence)) return;

  int64_t beginTime = 0;
  int64_t endTime = 0;
  uint32_t answers = 0;
  keep(filter);
  query_performance_counter(&beginTime);
  for (int pass = 0; pass < 10; ++pass)
    for (uint32_t i = 0; i < 2 * n; ++i) answers += static_cast<uint32_t>(filter.query(key_set[i].bytes, KEY_LEN));
  keep(answers);
  query_performance_counter(&endTime);

  const double seconds = static_cast<double>(endTime - beginTime) / static_cast<double>(frequence);
  const uint32_t timed_queries = 20 * n;
  append_stat_line(row.query_speed_file,
                   query_speed_line(m, n, k, seconds, static_cast<double>(timed_queries) / seconds));
  if (row.memory_access_file != nullptr) {
    if constexpr (requires { filter.access_count; }) {
      append_stat_line(row.memory_access_file,
                       memory_access_line(m, n, k, filter.query_count, filter.access_count));
    }
  }

  std::printf("Starting to test FP rate:%d,%d,%d\n", static_cast<int>(m), static_cast<int>(n),
              static_cast<int>(k));
  std::fflush(stdout);
  const uint32_t positives = count_positives(filter, n, MAX_KEYS - n);
  append_stat_line(row.false_positive_file,
                   false_positive_line(m, n, k, static_cast<double>(positives) / static_cast<double>(MAX_KEYS - n)));
}
