// What the figures depend on: the processor, its data-cache sizes (sysfs)
// and the load at the moment of a measurement.
#pragma once

#include <cstdint>
#include <string>

namespace filter_bench::scale {

struct Machine {
  std::string cpu;      // "model name" of /proc/cpuinfo, or "unknown"
  uint64_t l1d = 0;     // bytes per core; 0 when sysfs does not say
  uint64_t l2 = 0;
  uint64_t l3 = 0;
  unsigned cores = 0;   // online processors
};

// Reads the cache sizes of cpu0 from cache_dir (normally
// /sys/devices/system/cpu/cpu0/cache) and the processor name.
Machine read_machine(const std::string& cache_dir = "/sys/devices/system/cpu/cpu0/cache");

// The memory this process may use at once: the least of the machine's
// memory (MemTotal), the memory limit of its cgroup and of every cgroup
// above it (v2 memory.max, v1 memory.limit_in_bytes), and the address
// space or data segment left under ulimit -v / -d (less what the process
// maps already). source names the bound that holds ("physical memory",
// "cgroup /path memory.max", "ulimit -v", ...); bytes 0 when none is known.
struct MemoryLimit {
  uint64_t bytes = 0;
  std::string source;
};
// root prefixes /proc and /sys (a test's fake tree); the resource limits
// are this process's own.
MemoryLimit read_memory_limit(const std::string& root = "");

// The one-minute load average, or -1 when /proc/loadavg cannot be read.
double load_average();

// "32K", "1024K", "32M" and plain byte counts of sysfs; 0 for anything else.
uint64_t parse_cache_size(const std::string& text);

}  // namespace filter_bench::scale
