// BloomFilter: the standard Bloom filter. Each of k seeded hash objects sets
// one bit anywhere in an array of m bits; a query tests the same bits in the
// same order and stops at the first clear one. The calls it shares with the
// other filters (key forms, byte size, batched calls, the moved-from state)
// are described in filter_face.h.
//
// Bit position p lives in byte p / 8 under the mask 0x80 >> (p % 8): position 0
// is the most significant bit of byte 0. The constructor needs m >= 1 and
// k <= MAX_HASHES (k = 0 is a filter that answers 1 for every key).
#pragma once

#include <array>
#include <cstdint>

#include "filters/bulk_impl.h"
#include "filters/filter_face.h"
#include "filters/filter_memory.h"
#include "filters/membership_filter.h"
#include "filters/seeded_hash.h"

namespace filter_bench {

class BloomFilter : public FilterFace<BloomFilter> {
 public:
  BloomFilter(uint32_t m, uint32_t k);
  template <class M, class K>
    requires WiderThanFilterSize<M, K>
  BloomFilter(M m, K k) = delete;
  BloomFilter() = delete;
  BloomFilter(BloomFilter&& other) noexcept;
  BloomFilter& operator=(BloomFilter&& other) noexcept;

  // Sets the key's k bits. Always returns 1.
  int insert(const unsigned char* key, uint32_t len);
  // 1 when all k bits of the key are set, else 0; counts one access per bit
  // tested.
  int query(const unsigned char* key, uint32_t len);
  using FilterFace::insert;
  using FilterFace::query;
  // query's answer, its counters untouched (filter_face.h).
  int query_uncounted(const unsigned char* key, uint32_t len) const;

  static uint64_t byte_size_for(uint32_t m);

  FilterArray<uint8_t> bits;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t insert_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
  uint32_t query_count = 0;
  uint32_t access_count = 0;

 private:
  friend class FilterFace<BloomFilter>;
  explicit BloomFilter(Empty) noexcept {}
  const FilterArray<uint8_t>& cells() const { return bits; }
  uint32_t count_in(const unsigned char* keys, uint32_t count, bulk::Impl impl);
  uint32_t query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers);
  uint32_t query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl);
  uint32_t insert_batch_in(const unsigned char* keys, uint32_t count, bulk::Impl impl);
  uint32_t query_batch_uncounted_in(const unsigned char* keys, uint32_t count, uint8_t* answers) const;

  // Len is uint32_t or a compile-time length (see the .cpp).
  template <class Len>
  int insert_as(const unsigned char* key, Len len);
  template <class Len>
  int query_as(const unsigned char* key, Len len);
  template <class Len>
  int query_uncounted_as(const unsigned char* key, Len len) const;

  // The remainder by m, fixed at construction and rebuilt as
  // FastMod(reduce_divisor_, reduce_magic_) where it is used.
  uint32_t reduce_divisor_ = 0;
  uint64_t reduce_magic_ = 0;
};

static_assert(MembershipFilter<BloomFilter>);

}  // namespace filter_bench
