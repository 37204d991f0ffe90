// The high-resolution performance counter: a frequency in ticks per second,
// or the report that no counter exists, and a monotonic tick count. Built on
// std::chrono::steady_clock.
#pragma once

#include <cstdint>

namespace filter_bench {

// Stores the counter frequency in ticks per second into *frequence and
// returns true; returns false when no counter is available.
bool query_performance_frequency(int64_t* frequence);

// Stores the current tick count into *ticks.
void query_performance_counter(int64_t* ticks);

// A counter as the experiment reads it: the frequency (false when there is
// no counter) and the tick count. Read twice per experiment, around the
// timed phase; tests hand in counters of their own.
struct Clock {
  bool (*frequency)(int64_t* frequence);
  void (*counter)(int64_t* ticks);
};

inline constexpr Clock PERFORMANCE_COUNTER{&query_performance_frequency, &query_performance_counter};

}  // namespace filter_bench
