// The CPUs the timed rounds and the builds run on. The rounds run pinned
// to one CPU; the builds run on every CPU the program was given. Threads
// inherit the mask of the thread that makes them, so a build that follows
// pinned rounds must first go back to the remembered mask.
#pragma once

#include <string>

namespace filter_bench::scale {

// Remembers the calling thread's CPUs; call once, before any pinning.
void remember_cpus();
// "" when cpu is one of the remembered CPUs (the mask the program was
// started with), else why not, listing them ("not one of the CPUs this
// process may run on: 0-3").
std::string cpu_not_allowed(int cpu);
// Back to the remembered CPUs (nothing when none were remembered).
void unpin_to_remembered_cpus();
// Pins the calling thread to cpu; "" or why it could not.
std::string pin_to_cpu(int cpu);
// How many CPUs the calling thread may run on now.
int allowed_cpu_count();

}  // namespace filter_bench::scale
