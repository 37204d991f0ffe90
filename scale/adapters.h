// One face for every measured filter: built from (m, n, k), fed and asked
// one 13-byte key at a time, with its counters read as they are. The
// measuring templates take any of these types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/key_len.h"
#include "core/prime_table.h"
#include "scale/runs.h"
#include "filters/bloom_filter.h"
#include "filters/membership_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench::scale {

// The face each adapter shows the cell: scale/adapter_face.h.

// What the filters of this project share (filter_bench::MembershipFilter):
// construction from (m, k), per-key calls with KEY_LEN, their byte size and
// the public counters.
template <filter_bench::MembershipFilter Filter>
class FilterAdapter {
 public:
  FilterAdapter(uint32_t m, uint32_t, uint32_t k) : filter_(m, k) {}
  int insert(const unsigned char* key) { return filter_.insert(key, filter_bench::KEY_LEN); }
  int query(const unsigned char* key) { return filter_.query(key, filter_bench::KEY_LEN); }
  // The filter's batched query over count packed keys: one answer per key,
  // how many answered 1 returned.
  // Builds from packed keys: the bits count insert calls would set.
  uint32_t insert_batch(const unsigned char* keys, uint32_t count) { return filter_.insert_batch(keys, count); }
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers) {
    return filter_.query_batch(keys, count, answers);
  }
  static constexpr const char* BATCHED_CALL = "query_batch";
  int query_uncounted(const unsigned char* key) const { return filter_.query_uncounted(key, filter_bench::KEY_LEN); }
  uint32_t query_batch_uncounted(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
    return filter_.query_batch_uncounted(keys, count, answers);
  }
  static constexpr FloorHash FLOOR_HASH = FloorHash::lookup2;
  static uint64_t bytes_for(uint32_t m, uint32_t) { return Filter::byte_size_for(m); }
  uint64_t bytes() const { return filter_.byte_size(); }
  uint32_t k() const { return filter_.k; }
  uint32_t queries() const { return filter_.query_count; }
  // Whether its array was placed for transparent huge pages, and where it is.
  bool huge_pages() const { return filter_.huge_pages(); }
  const void* array() const {
    if constexpr (requires { filter_.bits; }) return filter_.bits.get();
    else return filter_.words.get();
  }
  // What a query reads of the object before its bits: the array pointer, m,
  // k, the counters and the prime indices of its hash objects.
  uint64_t read_metadata() const {
    uint64_t x = uint64_t{filter_.m} + filter_.k + filter_.query_count;
    if constexpr (requires { filter_.bits; }) x += reinterpret_cast<uintptr_t>(filter_.bits.get());
    else x += reinterpret_cast<uintptr_t>(filter_.words.get());
    for (uint32_t i = 0; i <= filter_.k && i < filter_bench::MAX_HASHES; ++i) x += filter_.hashes[i].prime_index;
    return x;
  }
  // What every filter shares: the seeds its hash objects read from the
  // prime table, one per hash of a query (k + 1).
  static uint64_t read_seeds(uint32_t k) {
    uint64_t x = 0;
    for (uint32_t i = 0; i <= k && i < filter_bench::prime_table.size(); ++i) x += filter_bench::prime_table[i];
    return x;
  }

 protected:
  Filter filter_;
};

class BloomAdapter : public FilterAdapter<filter_bench::BloomFilter> {
 public:
  static constexpr const char* NAME = "bf";
  static std::optional<std::string> cannot_build(uint32_t m, uint32_t, uint32_t k) {
    if (m == 0) return "needs m >= 1";
    if (k > filter_bench::MAX_HASHES) return "needs k <= 100";
    return std::nullopt;
  }
  using FilterAdapter::FilterAdapter;
  uint64_t bits() const { return filter_.m; }
  std::optional<uint32_t> accesses() const { return filter_.access_count; }
  uint32_t hashes_positive() const { return filter_.k; }
  uint32_t hashes_negative() const { return filter_.k > 0 ? 1 : 0; }
};

// The word filters: every bit of their words is in use; a query hashes the
// word (or the offset) first, then at least one bit position.
template <class Filter>
class WordFilterAdapter : public FilterAdapter<Filter> {
 public:
  using FilterAdapter<Filter>::FilterAdapter;
  uint64_t bits() const { return this->bytes() * 8; }
  uint32_t hashes_positive() const { return this->filter_.k + 1; }
  uint32_t hashes_negative() const { return this->filter_.k > 0 ? 2 : 1; }
};

// OneMemFilter keeps no access counter: each query reads exactly one word,
// so its query counter is its access count.
class OneMemAdapter : public WordFilterAdapter<filter_bench::OneMemFilter> {
 public:
  static constexpr const char* NAME = "onemem";
  static std::optional<std::string> cannot_build(uint32_t, uint32_t, uint32_t k) {
    if (k > filter_bench::MAX_HASHES) return "needs k <= 100";
    return std::nullopt;
  }
  using WordFilterAdapter::WordFilterAdapter;
  std::optional<uint32_t> accesses() const { return filter_.query_count; }
};

class TwinBitAdapter : public WordFilterAdapter<filter_bench::TwinBitFilter> {
 public:
  static constexpr const char* NAME = "twinbit";
  static std::optional<std::string> cannot_build(uint32_t, uint32_t, uint32_t k) {
    if (k + 1 > filter_bench::MAX_HASHES) return "needs k <= 99";
    return std::nullopt;
  }
  using WordFilterAdapter::WordFilterAdapter;
  std::optional<uint32_t> accesses() const { return filter_.access_count; }
};

}  // namespace filter_bench::scale
