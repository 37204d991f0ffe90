/*
 * Pins the calling thread to one cpu and later restores its former set; remember_cpus must run
 * before pin_to_cpu, or there is no wider set to go back to.
 */
#include "scale/pinning.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace scale {
namespace {

cpu_set_t remembered;
bool have_remembered = false;

}  // namespace

void remember_cpus() {
  CPU_ZERO(&remembered);
  have_remembered = sched_getaffinity(0, sizeof remembered, &remembered) == 0 && CPU_COUNT(&remembered) > 0;
}

void unpin_to_remembered_cpus() {
  if (have_remembered) sched_setaffinity(0, sizeof remembered, &remembered);
}

std::string pin_to_cpu(int cpu) {
  // Checked first because a cpu_set_t has no place for a number outside 0 to CPU_SETSIZE - 1.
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

}  // namespace scale
