/*
 * Chooses the CPUs and thread counts of a run and drives a team of pinned workers through its
 * jobs. One mutex guards the team's job fields: run() publishes a job under it, serve() picks the
 * job up, works unlocked and counts running_ down, and the last worker done wakes run(). Within a
 * job the workers meet at a StartLine, which spins on atomics instead of taking that mutex.
 */
#include "scale/threads.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>

#include "scale/pinning.h"

namespace filter_bench::scale {
namespace {

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// What wait() throws in the threads whose run another thread abandoned:
// the first thread's own failure is the one reported.
struct StartAbandoned : std::runtime_error {
  StartAbandoned() : std::runtime_error("another thread of the run failed") {}
};

int read_number(const std::string& path, int otherwise) {
  std::ifstream in(path);
  int value = 0;
  // Tests the stream, not the value, so that a real 0 is told from a missing file.
  return in >> value ? value : otherwise;
}

}  // namespace

std::vector<CpuPlace> allowed_cpu_places() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<CpuPlace> places;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return places;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    // Without a core id the CPU counts as a core of its own: ids past
    // every real one.
    places.push_back({cpu, read_number(dir + "physical_package_id", 0), read_number(dir + "core_id", -1 - cpu)});
  }
  return places;
}

std::vector<int> thread_cpus(std::span<const CpuPlace> allowed, int first) {
  std::vector<CpuPlace> sorted(allowed.begin(), allowed.end());
  std::sort(sorted.begin(), sorted.end(), [](const CpuPlace& a, const CpuPlace& b) { return a.cpu < b.cpu; });
  std::vector<int> order;
  // Keyed by package and core together, since core ids can repeat across packages.
  std::set<std::pair<int, int>> cores_taken;
  std::vector<bool> taken(sorted.size(), false);
  auto take = [&](std::size_t i) {
    order.push_back(sorted[i].cpu);
    cores_taken.insert({sorted[i].package, sorted[i].core});
    taken[i] = true;
  };
  // With CPUs 0 and 1 on one core, 2 and 3 on another, and first = 2, the three passes give 2,
  // then 0, then 1 and 3.
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i].cpu == first) take(i);
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (!taken[i] && !cores_taken.count({sorted[i].package, sorted[i].core})) take(i);
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (!taken[i]) take(i);
  return order;
}

std::vector<uint32_t> default_thread_counts(uint32_t cpus) {
  std::vector<uint32_t> counts;
  for (uint32_t t = 1; t < cpus; t *= 2) counts.push_back(t);
  // Added apart from the powers, so 8 gives 1, 2, 4, 8 with no second 8, and 0 gives 1.
  counts.push_back(std::max<uint32_t>(cpus, 1));
  return counts;
}

bool resolve_thread_counts(std::span<const uint32_t> asked, uint32_t cpus, std::vector<uint32_t>& counts,
                           std::string& error) {
  // The set sorts and drops repeats: 4, 0, 1 on 4 CPUs becomes 1, 4.
  std::set<uint32_t> chosen;
  for (const uint32_t t : asked) {
    const uint32_t threads = t == 0 ? cpus : t;
    if (threads > cpus) {
      error = "--threads: " + std::to_string(threads) + " threads, but this program may run on " +
              std::to_string(cpus) + " CPU" + (cpus == 1 ? "" : "s") + " (one thread per CPU)";
      return false;
    }
    chosen.insert(threads);
  }
  counts.assign(chosen.begin(), chosen.end());
  return true;
}

uint64_t StartLine::wait() {
  // Read before arriving: read afterwards, it could already be the new generation, and this thread
  // would wait for a release that has passed.
  const uint32_t generation = generation_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
    // The count and the time are stored before the generation, whose release store publishes both:
    // a thread that sees it may call wait() again at once and is counted from zero.
    arrived_.store(0, std::memory_order_relaxed);
    released_ns_.store(now_ns(), std::memory_order_relaxed);
    generation_.store(generation + 1, std::memory_order_release);
  } else {
    while (generation_.load(std::memory_order_acquire) == generation) {
      if (abandoned_.load(std::memory_order_acquire)) throw StartAbandoned();
      spin_pause();
    }
  }
  return released_ns_.load(std::memory_order_relaxed);
}

ThreadTeam::ThreadTeam(std::vector<int> cpus) : cpus_(std::move(cpus)), pin_errors_(cpus_.size()) {
  workers_.reserve(cpus_.size());
  for (uint32_t i = 0; i < cpus_.size(); ++i) workers_.emplace_back([this, i] { serve(i); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the constructor until each worker has tried to pin itself, so pinning_error() has its
  // full answer.
  done_.wait(lock, [&] { return ready_ == cpus_.size(); });
}

ThreadTeam::~ThreadTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& w : workers_) w.join();
}

std::string ThreadTeam::pinning_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& why : pin_errors_)
    if (!why.empty()) return why;
  return "";
}

void ThreadTeam::run(uint32_t count, const Work& work) {
  count = std::min(count, size());
  if (count == 0) return;
  StartLine start(count);
  std::unique_lock<std::mutex> lock(mutex_);
  work_ = &work;
  start_ = &start;
  count_ = count;
  running_ = count;
  failure_ = nullptr;
  failure_echo_ = false;
  ++job_;
  wake_.notify_all();
  // work and start belong to this call, so it must not return while a worker still uses them.
  done_.wait(lock, [&] { return running_ == 0; });
  work_ = nullptr;
  start_ = nullptr;
  if (failure_) std::rethrow_exception(failure_);
}

void ThreadTeam::serve(uint32_t index) {
  const std::string why = pin_to_cpu(cpus_[index]);
  std::unique_lock<std::mutex> lock(mutex_);
  pin_errors_[index] = why;
  ++ready_;
  done_.notify_all();
  uint64_t seen = 0;
  for (;;) {
    // A worker outside the count sleeps through the job and leaves seen as it was; any later job
    // number still differs from it.
    wake_.wait(lock, [&] { return stop_ || (job_ != seen && index < count_); });
    if (stop_) return;
    seen = job_;
    const Work& work = *work_;
    StartLine& start = *start_;
    lock.unlock();
    std::exception_ptr failed;
    bool echo = false;
    try {
      work(index, start);
    } catch (const StartAbandoned&) {
      failed = std::current_exception();
      echo = true;
    } catch (...) {
      failed = std::current_exception();
      start.abandon();
    }
    lock.lock();
    // The first failure stays, except that a thread's own error replaces an echo that took the
    // lock earlier.
    if (failed && (!failure_ || (failure_echo_ && !echo))) {
      failure_ = failed;
      failure_echo_ = echo;
    }
    if (--running_ == 0) done_.notify_all();
  }
}

}  // namespace filter_bench::scale
