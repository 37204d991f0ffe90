/*
 * Reads steady_clock as raw ticks and turns its tick period into a rate, so a tick difference
 * divided by the frequency is seconds.
 */
#include "driver/perf_counter.h"

#include <chrono>

namespace filter_bench {

namespace {

using SteadyClock = std::chrono::steady_clock;
static_assert(SteadyClock::is_steady, "the counter must be monotonic");

}  // namespace

// A period of 1/1000000000 second gives 1000000000.
bool query_performance_frequency(int64_t* frequence) {
  *frequence = static_cast<int64_t>(SteadyClock::period::den / SteadyClock::period::num);
  return true;
}

void query_performance_counter(int64_t* ticks) {
  *ticks = static_cast<int64_t>(SteadyClock::now().time_since_epoch().count());
}

}  // namespace filter_bench
