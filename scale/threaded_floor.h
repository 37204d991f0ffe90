// The bandwidth floor of the threaded rows, timed in the same rounds as
// they are: random 64-bit reads of one array from T threads at once, the
// addresses known ahead (each thread a ring of its own, made before the
// span, as the queries' keys are), and reads of it in streams, each thread
// the whole array from a place of its own: shares of it, one per thread,
// were read at 230 GB/s from a 64 MiB array on the 15-CPU VM, past what its
// memory gives, each group of cores keeping its threads' shares in an L3 of
// its own. Aggregate figures: the span's wall time over all threads' reads
// (ns per read, ns per 64-byte line).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scale/runs.h"
#include "scale/thread_rows.h"
#include "scale/threaded_series.h"

namespace filter_bench::scale {

class ThreadedFloor : public Timed {
 public:
  // Over words[0 .. word_count) (held by the caller), for each thread count.
  ThreadedFloor(const uint64_t* words, uint64_t word_count, std::span<const uint32_t> thread_counts,
                const TimingSettings& settings, ThreadTiming& run, uint64_t seed);
  // Two series per thread count: random reads, then streams.
  std::size_t series_count() const override { return 2 * counts_.size(); }
  // Every round of the run: the threaded rows keep all their rounds.
  double repeat(std::size_t series, uint32_t round) override;
  std::string label() const override;
  // Medians of the repetitions so far; 0 for a count not timed.
  double random_read_ns(uint32_t threads) const;
  double stream_line_ns(uint32_t threads) const;

 private:
  struct Series {
    bool warmed_up = false;
    double last_thread_ns = 0;
    std::vector<SpanFigures> rounds;
    std::vector<uint64_t> rng;  // per thread
    std::vector<uint64_t> next_line;  // streams: per thread, where it goes on
  };
  double median_ns(std::size_t series) const;

  const uint64_t* words_;
  uint64_t word_count_;
  std::vector<uint32_t> counts_;
  TimingSettings settings_;
  ThreadTiming& run_;
  uint64_t ring_;
  std::vector<Series> series_;
  uint64_t sink_ = 0;  // the reads' sums, so that they are made
};

}  // namespace filter_bench::scale
