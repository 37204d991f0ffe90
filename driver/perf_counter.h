// The high-resolution performance counter: a frequency in ticks per second,
// or the report that no counter exists, and a monotonic tick count. Built on
// std::chrono::steady_clock.
#pragma once

#include <cstdint>

// Stores the counter frequency in ticks per second into *frequence and
// returns true; returns false when no counter is available.
bool query_performance_frequency(int64_t* frequence);

// Stores the current tick count into *ticks.
void query_performance_counter(int64_t* ticks);

// Makes the counter report itself unavailable (or available again); for
// tests of the path where no counter exists.
void set_performance_counter_available(bool available);
