// The designs of peers/ behind the adapter face: one template over a row
// of the peers table (peers/peer_table.h), so each peer is one row here.
// Static designs (the fuse filter) collect their keys on insert and are
// built by finish(), which the cell calls after the last insert; they size
// themselves from n and ignore m and k.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/key_len.h"
#include "peers/peer_table.h"
#include "scale/runs.h"

namespace filter_bench::scale {

template <class PeerRow>
class PeerAdapter {
  using Filter = typename PeerRow::Filter;

 public:
  static constexpr const char* NAME = PeerRow::NAME;
  static constexpr const char* BATCHED_CALL = "query_batch";
  // A static design holds its keys' 64-bit hashes until finish() builds
  // it; the fuse build takes about 22 bytes a key more (sort room, slot
  // degrees and xors, the peeling order).
  static constexpr uint32_t HELD_BYTES_PER_KEY = PeerRow::STATIC ? 8 : 0;
  static constexpr uint32_t BUILD_BYTES_PER_KEY = PeerRow::STATIC ? 22 : 0;

  static std::optional<std::string> cannot_build(uint32_t, uint32_t n, uint32_t k) {
    if constexpr (PeerRow::STATIC) {
      if (n == 0) return "needs n >= 1";
    } else {
      if (k == 0 || k > filter_bench::peers::MAX_K) return "needs k from 1 to 32";
    }
    return std::nullopt;
  }
  static uint64_t bytes_for(uint32_t m, uint32_t n) {
    if constexpr (PeerRow::STATIC) return Filter::bytes_for_keys(n);
    else return Filter::bytes_for(m);
  }
  static double fp_model(uint32_t m, uint32_t n, uint32_t k) { return Filter::fp_rate(m, n, k); }

  PeerAdapter(uint32_t m, uint32_t n, uint32_t k) : filter_(make(m, k)), k_(k), n_(n) {
    if constexpr (PeerRow::STATIC) filter_.reserve(n);
  }

  int insert(const unsigned char* key) {
    filter_.insert(key, filter_bench::KEY_LEN);
    return 1;
  }
  // Builds a static filter; empty, or why it could not be built.
  std::string finish() {
    if constexpr (PeerRow::STATIC) {
      const auto& result = filter_.finish();
      return result.built ? std::string() : result.message;
    }
    return {};
  }
  // The design's batched insert, where it has one.
  uint32_t insert_batch(const unsigned char* keys, uint32_t count)
    requires requires(Filter& f) { f.insert_batch(keys, filter_bench::KEY_LEN, count); }
  {
    filter_.insert_batch(keys, filter_bench::KEY_LEN, count);
    return count;
  }
  int query(const unsigned char* key) {
    ++queries_;
    return filter_.query(key, filter_bench::KEY_LEN) ? 1 : 0;
  }
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers) {
    filter_.query_batch(keys, filter_bench::KEY_LEN, count, answers);
    queries_ += count;
    uint32_t ones = 0;
    for (uint32_t i = 0; i < count; ++i) ones += answers[i];
    return ones;
  }
  // The same answers without the adapter's counter; the peers' own calls
  // are const.
  int query_uncounted(const unsigned char* key) const { return filter_.query(key, filter_bench::KEY_LEN) ? 1 : 0; }
  uint32_t query_batch_uncounted(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
    filter_.query_batch(keys, filter_bench::KEY_LEN, count, answers);
    uint32_t ones = 0;
    for (uint32_t i = 0; i < count; ++i) ones += answers[i];
    return ones;
  }
  // What a query reads of the object before the bits.
  uint64_t read_metadata() const { return filter_.read_fields() + queries_; }

  bool huge_pages() const { return filter_.huge_pages(); }
  const void* array() const { return filter_.array(); }
  uint64_t bytes() const { return filter_.bytes(); }
  uint64_t bits() const { return filter_.bits(); }
  uint32_t k() const { return filter_.k(); }
  uint32_t queries() const { return queries_; }
  std::optional<uint32_t> accesses() const { return std::nullopt; }
  // The peers' type list gives each row's hash and how many of them a query
  // computes when it computes all (as a batched query does); a per-key
  // negative of onemem's hashing stops after two (the design's own count).
  static constexpr FloorHash FLOOR_HASH =
      PeerRow::HASH == filter_bench::peers::HashKind::xxh3 ? FloorHash::xxh3 : FloorHash::lookup2;
  // Without an access counter, the cache lines a query reads at least: all
  // of a present key's, and what an absent key must read (the type list's).
  double lines_positive() const { return PeerRow::lines(k_); }
  double lines_negative() const {
    if constexpr (requires { PeerRow::lines_absent(k_, 1.0, 1.0); })
      return PeerRow::lines_absent(k_, static_cast<double>(bits()), n_);
    return PeerRow::lines(k_);
  }
  uint32_t hashes_positive() const { return PeerRow::hashes(k_); }
  uint32_t hashes_negative() const {
    const uint32_t stops_after = Filter::hashes_negative(k_);
    return stops_after > 0 ? std::min(stops_after, PeerRow::hashes(k_)) : PeerRow::hashes(k_);
  }

 private:
  static Filter make(uint32_t m, uint32_t k) {
    if constexpr (PeerRow::STATIC) return Filter();
    else return Filter(m, k);
  }

  Filter filter_;
  uint32_t k_;
  uint32_t n_;
  uint32_t queries_ = 0;
};

}  // namespace filter_bench::scale
