/*
 * Opens one kernel event per requested counter, samples them together and turns pairs of samples
 * into totals. The constructor leaves each slot with either a descriptor or a reason for having
 * none. Reading copies each raw count with its enabled and running times, and the totals add up
 * the scaled differences between a begin and an end sample. Slot i stands for the same counter in
 * the specs, descriptors, samples and totals.
 */
#include "scale/perf_counters.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace filter_bench::scale {
namespace {

// Packs a cache event's config: cache from bit 0, operation from bit 8, result from bit 16. An L1D
// read miss (0, 0, 1) gives 0x10000.
constexpr uint64_t cache_event(uint64_t cache, uint64_t op, uint64_t result) {
  return cache | (op << 8) | (result << 16);
}

constexpr CounterSpec DEFAULT_COUNTERS[] = {
    {"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES},
    {"instructions", PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS},
    {"l1d_misses", PERF_TYPE_HW_CACHE,
     cache_event(PERF_COUNT_HW_CACHE_L1D, PERF_COUNT_HW_CACHE_OP_READ, PERF_COUNT_HW_CACHE_RESULT_MISS)},
    {"llc_misses", PERF_TYPE_HW_CACHE,
     cache_event(PERF_COUNT_HW_CACHE_LL, PERF_COUNT_HW_CACHE_OP_READ, PERF_COUNT_HW_CACHE_RESULT_MISS)},
    {"branch_misses", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES},
    {"dtlb_misses", PERF_TYPE_HW_CACHE,
     cache_event(PERF_COUNT_HW_CACHE_DTLB, PERF_COUNT_HW_CACHE_OP_READ, PERF_COUNT_HW_CACHE_RESULT_MISS)},
};

int open_counter(const CounterSpec& counter, std::string& why) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = counter.type;
  attr.config = counter.config;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
  // Pid 0 with cpu -1 follows the calling thread across CPUs; group -1 lets the kernel schedule
  // each counter by itself.
  const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    if (errno == EACCES || errno == EPERM) why += " (kernel.perf_event_paranoid forbids it)";
    if (errno == ENOENT || errno == EOPNOTSUPP || errno == EINVAL) why += " (no such event here)";
    return -1;
  }
  return static_cast<int>(fd);
}

}  // namespace

std::span<const CounterSpec> default_counters() { return DEFAULT_COUNTERS; }

PerfCounters::PerfCounters(std::span<const CounterSpec> specs, bool enabled)
    : count_(std::min(specs.size(), MAX_COUNTERS)) {
  // Descriptor 0 is valid, so -1 has to mark the slots that hold nothing to read or close.
  fds_.fill(-1);
  for (std::size_t i = 0; i < count_; ++i) {
    specs_[i] = specs[i];
    if (enabled)
      fds_[i] = open_counter(specs[i], why_[i]);
    else
      why_[i] = "switched off";
  }
}

PerfCounters::~PerfCounters() {
  for (std::size_t i = 0; i < count_; ++i)
    if (fds_[i] >= 0) close(fds_[i]);
}

void PerfCounters::read(CounterSample& sample) const {
  for (std::size_t i = 0; i < count_; ++i) {
    uint64_t data[3] = {0, 0, 0};
    // The words arrive in read_format's order: count, time enabled, time running.
    if (fds_[i] >= 0 && ::read(fds_[i], data, sizeof data) != static_cast<ssize_t>(sizeof data))
      data[0] = data[1] = data[2] = 0;
    sample.value[i] = data[0];
    sample.enabled[i] = data[1];
    sample.running[i] = data[2];
  }
}

void CounterTotals::add(const CounterSample& begin, const CounterSample& end) {
  for (std::size_t i = 0; i < MAX_COUNTERS; ++i) {
    const uint64_t running = end.running[i] - begin.running[i];
    // Without running time there is nothing to scale by, and the division below would be by zero.
    if (running == 0) continue;
    const uint64_t enabled = end.enabled[i] - begin.enabled[i];
    const double delta = static_cast<double>(end.value[i] - begin.value[i]);
    // 1000 events seen while running 2 ms of 8 ms enabled add 4000.
    total_[i] += delta * static_cast<double>(enabled) / static_cast<double>(running);
    counted_[i] = true;
  }
}

}  // namespace filter_bench::scale
