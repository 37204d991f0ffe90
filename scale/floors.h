// The limits the filters are held against, timed in the same rounds as
// they are: random 64-bit reads over an array of a given size (independent:
// addresses known ahead, the reads overlap; dependent: each address is the
// value the read before it returned), and one hash of a 13-byte key, per
// key and per key in a batch, of each hash the rows compute: lookup2 and
// (built with libxxhash-dev) XXH3-64.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filters/filter_memory.h"
#include "scale/runs.h"

namespace filter_bench::scale {

// Two series: 0 independent reads, 1 dependent reads, over bytes bytes
// (rounded down to whole 64-bit words, at least 8 of them).
class MemoryFloor : public Timed {
 public:
  MemoryFloor(uint64_t bytes, const TimingSettings& settings, uint64_t seed);
  std::size_t series_count() const override { return 2; }
  double repeat(std::size_t series, uint32_t round) override;
  std::string label() const override;
  std::optional<FloorKind> floor_kind(std::size_t series) const override {
    return series == 0 ? FloorKind::independent_reads : FloorKind::dependent_reads;
  }
  uint64_t bytes() const { return words_ * 8; }
  // Its array, which the threaded floor of the same size reads too.
  const uint64_t* words() const { return next_.get(); }
  // Medians of the repetitions so far over the rounds log keeps (all
  // without one), ns per read (0 before any).
  double independent_ns(const RoundLog* log = nullptr) const;
  double dependent_ns(const RoundLog* log = nullptr) const;

 private:
  std::pair<uint64_t, uint64_t> read_for(std::size_t series, uint64_t want);

  uint64_t words_;
  filter_bench::FilterArray<uint64_t> next_;  // one cycle through every word, placed as filter arrays are
  TimingSettings settings_;
  uint64_t rng_;
  uint64_t position_ = 0;
  uint64_t sink_ = 0;
  std::vector<uint64_t> indices_;
  std::vector<std::pair<double, uint32_t>> ns_[2];  // per timed repetition: ns per read, its round
  bool warmed_[2] = {false, false};
};

// The hash floors. lookup2: four series, bf's per-key query and its bulk
// count over a full 64-bit filter at k = 1 and k = 8, every hash computed;
// the difference over 7 is one hash. XXH3-64 (built with libxxhash-dev):
// two more, the hash of each key of a batch of 13-byte keys, read from
// query slots one by one and packed back to back.
class HashFloor : public Timed {
 public:
  explicit HashFloor(const TimingSettings& settings);
  ~HashFloor() override;
  std::size_t series_count() const override;
  double repeat(std::size_t series, uint32_t round) override;
  std::string label() const override { return "hash floors"; }
  // lookup2 at k = 1 and 8, then XXH3-64: per key, then batched.
  std::optional<FloorKind> floor_kind(std::size_t series) const override;
  // Medians over the rounds log keeps (all without one); 0 before any
  // repetition.
  double per_key_ns(const RoundLog* log = nullptr) const;  // lookup2
  double bulk_ns(const RoundLog* log = nullptr) const;
  double xxh3_ns(const RoundLog* log = nullptr) const;     // 0 without libxxhash-dev
  double xxh3_bulk_ns(const RoundLog* log = nullptr) const;
  static bool has_xxh3();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

double median_of(std::vector<double> values);

}  // namespace filter_bench::scale
