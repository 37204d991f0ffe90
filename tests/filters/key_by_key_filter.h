// KeyByKeyFilter: a test-only filter made the way a new filter of filters/
// starts: FilterFace with no batched kernels, so its batched calls are the
// face's key-by-key ones. k seeded hash objects each set one bit of m, as in
// BloomFilter, with plain % and one bit per byte (no layout to pin).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "filters/filter_face.h"
#include "filters/filter_memory.h"
#include "filters/membership_filter.h"
#include "filters/seeded_hash.h"

namespace filter_bench {

class KeyByKeyFilter : public FilterFace<KeyByKeyFilter> {
 public:
  KeyByKeyFilter(uint32_t m, uint32_t k) : bytes(make_byte_array(checked(m, k))), m(m), k(k) {
    for (uint32_t i = 0; i < k && i < MAX_HASHES; ++i) hashes[i].initialize(i);
  }
  template <class M, class K>
    requires WiderThanFilterSize<M, K>
  KeyByKeyFilter(M m, K k) = delete;
  KeyByKeyFilter() = delete;
  KeyByKeyFilter(KeyByKeyFilter&& other) noexcept : KeyByKeyFilter(Empty{}) { *this = std::move(other); }
  KeyByKeyFilter& operator=(KeyByKeyFilter&& other) noexcept {
    if (this == &other) return *this;
    bytes = std::move(other.bytes);
    m = std::exchange(other.m, 0);
    k = std::exchange(other.k, 0);
    insert_count = std::exchange(other.insert_count, 0);
    query_count = std::exchange(other.query_count, 0);
    hashes = std::exchange(other.hashes, {});
    return *this;
  }

  int insert(const unsigned char* key, uint32_t len) {
    for (uint32_t i = 0; i < k; ++i) bytes[hashes[i].hash(key, len) % m] = 1;
    ++insert_count;
    return 1;
  }
  int query(const unsigned char* key, uint32_t len) {
    ++query_count;
    for (uint32_t i = 0; i < k; ++i)
      if (bytes[hashes[i].hash(key, len) % m] == 0) return 0;
    return 1;
  }
  using FilterFace::insert;
  using FilterFace::query;

  static uint64_t byte_size_for(uint32_t m) { return m; }

  FilterArray<uint8_t> bytes;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t insert_count = 0;
  uint32_t query_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};

 private:
  friend class FilterFace<KeyByKeyFilter>;
  explicit KeyByKeyFilter(Empty) noexcept {}
  const FilterArray<uint8_t>& cells() const { return bytes; }

  static uint32_t checked(uint32_t m, uint32_t k) {
    const std::string call = "KeyByKeyFilter(" + std::to_string(m) + ", " + std::to_string(k) + "): ";
    if (k > MAX_HASHES) throw std::invalid_argument(call + "k = " + std::to_string(k) + " is above 100");
    if (m == 0) throw std::invalid_argument(call + "m = 0 leaves no bit");
    return m;
  }
};

static_assert(MembershipFilter<KeyByKeyFilter> && !KeyByKeyFilter::has_batch_kernels());

}  // namespace filter_bench
