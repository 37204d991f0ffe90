// Hardware event counts of this thread through perf_event_open, user space
// only. Each counter is opened on its own, so one that the kernel or the
// processor refuses leaves the others running; it reads as unavailable with
// the reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace filter_bench::scale {

// One event: its column name and its perf_event_attr type and config.
struct CounterSpec {
  const char* name;
  uint32_t type;
  uint64_t config;
};

inline constexpr std::size_t MAX_COUNTERS = 8;

// Cycles, instructions, L1D read misses, last-level read misses, branch
// misses, dTLB read misses: the columns of the tables, in order.
std::span<const CounterSpec> default_counters();

// Raw readings of every counter at one moment.
struct CounterSample {
  std::array<uint64_t, MAX_COUNTERS> value{};
  std::array<uint64_t, MAX_COUNTERS> enabled{};
  std::array<uint64_t, MAX_COUNTERS> running{};
};

class PerfCounters {
 public:
  // Opens each counter (at most MAX_COUNTERS); with enabled = false opens none
  // and marks them all "switched off".
  explicit PerfCounters(std::span<const CounterSpec> specs, bool enabled = true);
  ~PerfCounters();
  PerfCounters(const PerfCounters&) = delete;
  PerfCounters& operator=(const PerfCounters&) = delete;

  std::size_t size() const { return count_; }
  const char* name(std::size_t i) const { return specs_[i].name; }
  bool available(std::size_t i) const { return fds_[i] >= 0; }
  // Why counter i cannot count ("" when it can).
  const std::string& why_unavailable(std::size_t i) const { return why_[i]; }

  // Reads every available counter; the others stay 0.
  void read(CounterSample& sample) const;

 private:
  std::array<CounterSpec, MAX_COUNTERS> specs_{};
  std::array<int, MAX_COUNTERS> fds_{};
  std::array<std::string, MAX_COUNTERS> why_{};
  std::size_t count_ = 0;
};

// Sum of the counts between pairs of samples, each scaled up by
// enabled / running when the kernel multiplexed the counter.
class CounterTotals {
 public:
  void add(const CounterSample& begin, const CounterSample& end);
  double total(std::size_t i) const { return total_[i]; }
  // False when counter i was never scheduled between the samples.
  bool counted(std::size_t i) const { return counted_[i]; }

 private:
  std::array<double, MAX_COUNTERS> total_{};
  std::array<bool, MAX_COUNTERS> counted_{};
};

}  // namespace filter_bench::scale
