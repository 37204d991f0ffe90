// One experiment: builds a filter of one variant over the first n keys, times
// ten query passes over keys 0..2n-1, reads the probe counters, counts false
// positives over keys n..end and appends one line per measure to the row's
// statistics files. The keys (at least 2n) and the clock come from the caller:
// the whole key set and the performance counter in filter_bench.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "driver/console_texts.h"
#include "driver/key_set.h"
#include "driver/stat_files.h"
#include "driver/variants.h"
#include "filters/membership_filter.h"

namespace filter_bench {

namespace experiment_detail {

// Keeps value alive and orders all memory work before the next statement:
// the timed queries cannot be dropped or moved past the end reading.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

static_assert(sizeof(Key) == KEY_LEN, "bulk counts read packed keys");

// How many of keys answer 1: the filter's bulk count over the keys in place
// when it has one, else one query per key.
template <class Filter>
uint32_t count_positives(Filter& filter, std::span<const Key> keys) {
  const auto count = static_cast<uint32_t>(keys.size());
  if constexpr (BulkCounting<Filter>) {
    return filter.count_members(reinterpret_cast<const unsigned char*>(keys.data()), count);
  } else {
    uint32_t positives = 0;
    for (const Key& key : keys)
      if (filter.query(key.bytes, KEY_LEN) == 1) ++positives;
    return positives;
  }
}

}  // namespace experiment_detail

template <MembershipFilter Filter>
void run_experiment(const Variant& row, const Bench& bench, uint32_t m, uint32_t n, uint32_t k) {
  using namespace experiment_detail;
  const Key* keys = bench.keys.data();
  Filter filter(m, k);
  for (uint32_t i = 0; i < n; ++i) filter.insert(keys[i].bytes, KEY_LEN);
  std::printf(QUERY_SPEED_TEXT, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k));
  std::fflush(stdout);

  int64_t frequence = 0;
  if (!bench.clock.frequency(&frequence)) return;

  int64_t beginTime = 0;
  int64_t endTime = 0;
  uint32_t answers = 0;
  keep(filter);
  bench.clock.counter(&beginTime);
  for (int pass = 0; pass < 10; ++pass)
    for (uint32_t i = 0; i < 2 * n; ++i) answers += static_cast<uint32_t>(filter.query(keys[i].bytes, KEY_LEN));
  keep(answers);
  bench.clock.counter(&endTime);

  const double seconds = static_cast<double>(endTime - beginTime) / static_cast<double>(frequence);
  const uint32_t timed_queries = 20 * n;
  append_stat_line(row.query_speed_file,
                   query_speed_line(m, n, k, seconds, static_cast<double>(timed_queries) / seconds));
  if (row.memory_access_file != nullptr) {
    if constexpr (CountsAccesses<Filter>) {
      append_stat_line(row.memory_access_file,
                       memory_access_line(m, n, k, filter.query_count, filter.access_count));
    }
  }

  std::printf(FP_RATE_TEXT, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k));
  std::fflush(stdout);
  const std::span<const Key> not_inserted = bench.keys.subspan(n);
  const uint32_t positives = count_positives(filter, not_inserted);
  append_stat_line(row.false_positive_file,
                   false_positive_line(m, n, k, static_cast<double>(positives) /
                                                    static_cast<double>(static_cast<uint32_t>(not_inserted.size()))));
}

// Filter without its bulk count: an experiment over it queries key by key.
template <MembershipFilter Filter>
struct PerKey : Filter {
  using Filter::Filter;
  void count_members() = delete;  // hides every form of Filter's
};

namespace experiment_detail {
// Not constexpr: reached while a constant row is built, it stops the build.
inline void memory_access_file_needs_access_count() {}
}  // namespace experiment_detail

// The row of the variant table for Filter: its experiment, and the per-key
// one beside it. A constant row that names a memory-access file for a filter
// without access_count does not compile.
template <MembershipFilter Filter>
constexpr Variant variant_row(std::string_view command_word, KHandedOver k_handed_over, const char* query_speed_file,
                              const char* memory_access_file, const char* false_positive_file) {
  if (memory_access_file != nullptr && !CountsAccesses<Filter>)
    experiment_detail::memory_access_file_needs_access_count();
  return {command_word,           k_handed_over,           query_speed_file, memory_access_file,
          false_positive_file,    &run_experiment<Filter>, &run_experiment<PerKey<Filter>>};
}

}  // namespace filter_bench
