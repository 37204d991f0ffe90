// One face for every measured filter: built from (m, n, k), fed and asked
// one 13-byte key at a time, with its counters read as they are. The
// measuring templates take any of these types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/membership_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace scale {

// The face of each adapter:
//   static constexpr const char* NAME;
//   static std::optional<std::string> cannot_build(uint32_t m, uint32_t n, uint32_t k);
//   Adapter(uint32_t m, uint32_t n, uint32_t k);
//   int insert(const unsigned char* key);  int query(const unsigned char* key);
//   static uint64_t bytes_for(uint32_t m, uint32_t n);  // bytes of the bit array
//   uint64_t bytes() const;     // the same, for this filter
//   uint64_t bits() const;      // bits it holds: m for bf, 64 per word for the word filters
//   uint32_t k() const;         // probes per key it was built with
//   uint32_t queries() const;   // its query counter
//   std::optional<uint32_t> accesses() const;  // its access counter, if any
//   uint32_t hashes_positive() const, hashes_negative() const;  // hash values a
//       positive / negative query computes at least

// What the filters of this project share (filter_bench::MembershipFilter):
// construction from (m, k), per-key calls with KEY_LEN, their byte size and
// the public counters.
template <filter_bench::MembershipFilter Filter>
class FilterAdapter {
 public:
  FilterAdapter(uint32_t m, uint32_t, uint32_t k) : filter_(m, k) {}
  int insert(const unsigned char* key) { return filter_.insert(key, filter_bench::KEY_LEN); }
  int query(const unsigned char* key) { return filter_.query(key, filter_bench::KEY_LEN); }
  static uint64_t bytes_for(uint32_t m, uint32_t) { return Filter::byte_size_for(m); }
  uint64_t bytes() const { return filter_.byte_size(); }
  uint32_t k() const { return filter_.k; }
  uint32_t queries() const { return filter_.query_count; }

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

}  // namespace scale
