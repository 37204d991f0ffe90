// TinyFilter: a test-only fourth variant, made the way a new variant starts:
// the membership-filter shape (constructor (m, k), insert, query, public
// counters) and no bulk count. k seeded FNV-1a hashes each set one bit of m;
// a query tests them in order and stops at the first clear one.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace filter_bench
