// BloomFilter: the standard Bloom filter. Each of k seeded hash objects sets
// one bit anywhere in an array of m bits; a query tests the same bits in the
// same order and stops at the first clear one.
//
// Bit position p lives in byte p / 8 under the mask 0x80 >> (p % 8): position 0
// is the most significant bit of byte 0. The constructor needs m >= 1 and
// k <= MAX_HASHES (k = 0 is a filter that answers 1 for every key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "filters/bulk_impl.h"
#include "filters/filter_memory.h"
#include "filters/key_span.h"
#include "filters/membership_filter.h"
#include "filters/seeded_hash.h"

namespace filter_bench {

class BloomFilter : public KeyForms<BloomFilter> {
 public:
  // Throws std::invalid_argument, naming the argument, for a construction
  // the layout cannot hold (see the top of this file); there is no filter
  // without (m, k).
  BloomFilter(uint32_t m, uint32_t k);
  BloomFilter() = delete;

  // Sets the key's k bits. Always returns 1.
  int insert(const unsigned char* key, uint32_t len);
  // 1 when all k bits of the key are set, else 0; counts one access per bit
  // tested.
  int query(const unsigned char* key, uint32_t len);

  // Bytes of the array of a filter built with m, and of this one.
  static uint64_t byte_size_for(uint32_t m);
  uint64_t byte_size() const { return byte_size_for(m); }

  // How many of the count 13-byte keys stored back to back from keys would
  // query 1; query_count and access_count advance as count calls of query
  // would advance them. The second form runs the given implementation.
  uint32_t count_members(const unsigned char* keys, uint32_t count);
  uint32_t count_members(const unsigned char* keys, uint32_t count, bulk::Impl impl);

  // Batched query: answers[i] = query(key i), 1 or 0, for the count 13-byte
  // keys stored back to back from keys; the counters advance as count calls
  // of query would advance them. Returns how many answered 1. Arrays well
  // past the L2 cache are prefetched ahead of the probes. The second form
  // runs the given implementation.
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers);
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl);

  // Batched insert: the bits of count calls of insert, one per 13-byte key
  // stored back to back from keys, with insert_count advanced alike. Returns
  // count. Arrays well past the L2 cache are prefetched ahead of the stores.
  // The second form hashes with the given implementation.
  uint32_t insert_batch(const unsigned char* keys, uint32_t count);
  uint32_t insert_batch(const unsigned char* keys, uint32_t count, bulk::Impl impl);

  // query and query_batch without their counters, for readers that share
  // one filter: const, they write nothing of the filter, so many threads may
  // ask it at once (query's counters would race and bounce their cache line
  // between the cores). The answers are query's.
  int query_uncounted(const unsigned char* key, uint32_t len) const;
  uint32_t query_batch_uncounted(const unsigned char* keys, uint32_t count, uint8_t* answers) const;

  // ---- For C++ callers (key_span.h) ----
  using KeyForms<BloomFilter>::insert;
  using KeyForms<BloomFilter>::query;
  using KeyForms<BloomFilter>::contains;
  // Whether the bit array was placed for transparent huge pages
  // (filter_memory.h).
  bool huge_pages() const { return bits.get_deleter().huge_pages; }

  FilterArray<uint8_t> bits;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t insert_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
  uint32_t query_count = 0;
  uint32_t access_count = 0;

 private:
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
