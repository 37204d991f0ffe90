// The threads that query one filter at once: which CPUs they take, how many
// of them a run times by default, and a team of workers, each pinned to its
// own CPU, that start a piece of work together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace filter_bench::scale {

// Where a CPU sits: threads of one core share its caches and ports.
struct CpuPlace {
  int cpu;
  int package;
  int core;
};

// The places of the CPUs the calling thread may run on, in number order
// (sysfs topology; a CPU that gives none is a core of its own).
std::vector<CpuPlace> allowed_cpu_places();

// The CPUs threads take, in order: first (when it is one of allowed; the CPU
// the rounds are pinned to), then one CPU of each core not yet taken, then
// the other threads of the cores; each step in CPU number order.
std::vector<int> thread_cpus(std::span<const CpuPlace> allowed, int first);

// 1, the powers of two below cpus, and cpus: {1} on one CPU, {1, 2} on two,
// {1, 2, 4, 8, 15} on fifteen.
std::vector<uint32_t> default_thread_counts(uint32_t cpus);

// The thread counts of --threads (0 standing for every CPU) on a machine of
// cpus CPUs: sorted, each once; false with the reason in error when one asks
// for more threads than CPUs.
bool resolve_thread_counts(std::span<const uint32_t> asked, uint32_t cpus, std::vector<uint32_t>& counts,
                           std::string& error);

// The start line of one run of a team: every thread that calls wait()
// returns from it once all of the run's threads have called it, with the
// time (steady clock, ns) at which the last one arrived. It may be passed
// again, as often as every thread calls it. A thread that fails abandons
// it, and wait() then throws in the others instead of waiting for ever.
class StartLine {
 public:
  explicit StartLine(uint32_t threads) : threads_(threads) {}
  uint64_t wait();
  void abandon() { abandoned_.store(true, std::memory_order_release); }

 private:
  const uint32_t threads_;
  alignas(64) std::atomic<uint32_t> arrived_{0};
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<uint64_t> released_ns_{0};
  std::atomic<bool> abandoned_{false};
};

// Worker threads, one per CPU given, each pinned to its CPU when it starts.
// run() hands the same work to the first count of them and returns when
// all are done; between runs they sleep, so that they take no CPU from the
// single-threaded series timed in between. The calling thread only waits.
class ThreadTeam {
 public:
  using Work = std::function<void(uint32_t thread, StartLine& start)>;

  explicit ThreadTeam(std::vector<int> cpus);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  uint32_t size() const { return static_cast<uint32_t>(cpus_.size()); }
  const std::vector<int>& cpus() const { return cpus_; }
  // "" when every worker runs pinned to its CPU, else why the first could
  // not be.
  std::string pinning_error() const;

  // work(t, start) on workers 0 .. count - 1 at once (count at most size());
  // an exception of one of them is thrown here once all are done.
  void run(uint32_t count, const Work& work);

 private:
  void serve(uint32_t index);

  std::vector<int> cpus_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  uint64_t job_ = 0;          // run number; a worker runs each once
  uint32_t count_ = 0;        // workers in the current run
  uint32_t running_ = 0;      // of them not yet done
  uint32_t ready_ = 0;        // workers pinned (or refused) and waiting
  bool stop_ = false;
  const Work* work_ = nullptr;
  StartLine* start_ = nullptr;
  std::exception_ptr failure_;
  bool failure_echo_ = false;  // failure_ is only another thread's abandoning
  std::vector<std::string> pin_errors_;
};

}  // namespace filter_bench::scale
