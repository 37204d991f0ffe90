/*
 * Keeps the CPU mask found at the start and moves the calling thread between a single CPU and that
 * mask. The saved mask is shared by the check of a requested CPU and by unpinning; until it has
 * been saved, the check accepts any number and unpinning does nothing.
 */
#include "scale/pinning.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace filter_bench::scale {
namespace {

cpu_set_t remembered;
bool have_remembered = false;

}  // namespace

void remember_cpus() {
  CPU_ZERO(&remembered);
  have_remembered = sched_getaffinity(0, sizeof remembered, &remembered) == 0 && CPU_COUNT(&remembered) > 0;
}

std::string cpu_not_allowed(int cpu) {
  if (!have_remembered) return "";
  if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &remembered)) return "";
  std::string list;
  // Joins neighbouring CPUs into ranges: 0, 1, 2 and 5 become "0-2,5".
  for (int first = 0; first < CPU_SETSIZE; ++first) {
    if (!CPU_ISSET(first, &remembered)) continue;
    int last = first;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &remembered)) ++last;
    if (!list.empty()) list += ',';
    list += std::to_string(first);
    if (last > first) {
      list += '-';
      list += std::to_string(last);
    }
    first = last;
  }
  return std::to_string(cpu) + " is not one of the CPUs this process may run on (" + list + ")";
}

void unpin_to_remembered_cpus() {
  if (have_remembered) sched_setaffinity(0, sizeof remembered, &remembered);
}

std::string pin_to_cpu(int cpu) {
  // The set has room for CPU_SETSIZE CPUs, so the range is checked before a bit is set.
  if (cpu < 0 || cpu >= CPU_SETSIZE) return "cannot pin to cpu " + std::to_string(cpu) + ": no such cpu";
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    return "cannot pin to cpu " + std::to_string(cpu) + ": " + std::strerror(errno);
  return "";
}

int allowed_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace filter_bench::scale
