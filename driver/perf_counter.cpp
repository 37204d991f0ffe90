#include "driver/perf_counter.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
static_assert(Clock::is_steady, "the counter must be monotonic");

bool counter_available = true;

}  // namespace

bool query_performance_frequency(int64_t* frequence) {
  if (!counter_available) return false;
  *frequence = static_cast<int64_t>(Clock::period::den / Clock::period::num);
  return true;
}

void query_performance_counter(int64_t* ticks) {
  *ticks = static_cast<int64_t>(Clock::now().time_since_epoch().count());
}

void set_performance_counter_available(bool available) { counter_available = available; }
