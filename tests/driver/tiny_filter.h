// TinyFilter: a test-only fourth variant, made the way a new variant starts:
// the membership-filter face (MembershipFilter: constructor (m, k), insert,
// query, byte size, public counters) and no bulk count. k seeded FNV-1a hashes each set one bit of m;
// a query tests them in order and stops at the first clear one.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/membership_filter.h"

namespace filter_bench {

class TinyFilter {
 public:
  TinyFilter(uint32_t m, uint32_t k) : bits_(m, false), k_(k) {}

  int insert(const unsigned char* key, uint32_t len) {
    ++insert_count;
    for (uint32_t i = 0; i < k_; ++i) bits_[position(key, len, i)] = true;
    return 1;
  }

  int query(const unsigned char* key, uint32_t len) {
    ++query_count;
    for (uint32_t i = 0; i < k_; ++i) {
      ++access_count;
      if (!bits_[position(key, len, i)]) return 0;
    }
    return 1;
  }

  static uint64_t byte_size_for(uint32_t m) { return (uint64_t{m} + 7) / 8; }
  uint64_t byte_size() const { return byte_size_for(static_cast<uint32_t>(bits_.size())); }

  uint32_t insert_count = 0;
  uint32_t query_count = 0;
  uint32_t access_count = 0;

 private:
  uint32_t position(const unsigned char* key, uint32_t len, uint32_t seed) const {
    uint32_t h = 2166136261u ^ (seed * 0x9E3779B9u);
    for (uint32_t i = 0; i < len; ++i) h = (h ^ key[i]) * 16777619u;
    return h % static_cast<uint32_t>(bits_.size());
  }

  std::vector<bool> bits_;
  uint32_t k_;
};

static_assert(CountsAccesses<TinyFilter>);

}  // namespace filter_bench
