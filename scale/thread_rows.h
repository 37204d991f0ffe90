// The figures of queries timed from many threads at once: a span begun by
// all threads together, its aggregate and per-thread times, their medians
// and spreads over the rounds, and the floors a row at T threads is held
// against (the hashing of T cores, the latency of one core's reads T
// times over, the bandwidth the memory system gave T threads' reads).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scale/runs.h"

namespace filter_bench::scale {

// One thread's part of a span that all threads time from one start to one
// deadline: the queries it answered within it, a batch that straddles
// either end counted for the share of its time inside.
// A thread that the machine held back (another process on its CPU) counts
// the fewer queries it made, and its late last batch does not stretch the
// span of the others.
struct ThreadSpan {
  double queries = 0;
};

// One timed span of T threads.
struct SpanFigures {
  double aggregate_ns = 0;         // the span over all threads' queries in it
  std::vector<double> thread_ns;   // the span over each thread's queries in it
  double queries = 0;
};

SpanFigures span_figures(uint64_t span_ns, std::span<const ThreadSpan> threads);

// The share of the batch [begun, ended] that lies within the span [from,
// to], in queries of a batch of batch: a batch wholly inside counts whole.
double queries_within(uint64_t begun, uint64_t ended, uint64_t from, uint64_t to, uint32_t batch);

// One mix of one threaded row over its rounds.
struct ThreadFigures {
  double ns_median = 0, ns_min = 0, ns_max = 0;  // aggregate ns per query
  double thread_ns = 0;            // median over rounds of the median over threads
  // (max - min) / median of the threads' ns within a round: its median and
  // its largest over the rounds.
  double thread_spread = 0, thread_spread_max = 0;
  uint64_t queries = 0;            // asked in the timed spans, all threads (whole batches)
  uint64_t present = 0, answered_one = 0, false_negatives = 0;
};

ThreadFigures thread_figures(std::span<const SpanFigures> rounds);

// The mixes timed from threads: positive and negative queries, which
// bracket the 50/50 one (its time lies between theirs); a third mix would
// cost the run as much time again as each of these.
inline constexpr std::size_t THREAD_MIXES = 2;

// A cell's row timed from threads threads.
struct ThreadRow {
  // The cell's one-thread row of the same pick and timing: its settings,
  // counted accesses per query and one-thread floors.
  Row row;
  uint32_t threads = 0;
  bool timed = false;
  std::array<ThreadFigures, 3> mixes{};  // in MIXES order; the first THREAD_MIXES timed
  // Aggregate floors of the same T over an array of the row's bytes: ns per
  // random 64-bit read, ns per 64-byte line read in streams.
  double random_read_ns = 0;
  double stream_line_ns = 0;
  std::string cpus;     // the CPUs of its threads, in thread order
  std::string pinning;  // "" when every thread ran pinned, else why not
};

enum class ThreadFloorKind { hash, latency, bandwidth };
const char* floor_kind_name(ThreadFloorKind kind);

// The floors of mix i of a threaded row, aggregate ns per query: its
// lookup2 hashes at the regime's cost spread over T cores; its accesses at
// one thread's read latency (a dependent row at least one whole dependent
// read) spread over T threads; its accesses (without a counter, the lines
// its adapter says it reads) at the T threads' aggregate random-read time.
// binds names the highest.
struct ThreadFloors {
  double hash_ns = 0, latency_ns = 0, bandwidth_ns = 0;
  ThreadFloorKind binds = ThreadFloorKind::hash;
  double highest() const;
};

ThreadFloors thread_floors(const ThreadRow& row, std::size_t mix);

}  // namespace filter_bench::scale
