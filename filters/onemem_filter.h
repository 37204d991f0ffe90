// OneMemFilter: a Bloom filter whose k bits for a key all lie in one 64-bit
// word. The selector hash object (prime index 8) picks the word; bit hash
// object i (prime index i) picks bit number h % 64 inside it. Every insert and
// query touches exactly one word.
//
// Bit number r of a word has the mask 2^63 >> r: bit 0 is the most
// significant bit. The array has m / 64 + 1 words, so any m is valid (0
// included). The constructor needs k <= MAX_HASHES (k = 0 is a filter that
// answers 1 for every key).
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

class OneMemFilter : public KeyForms<OneMemFilter> {
 public:
  // Throws std::invalid_argument, naming the argument, for a construction
  // the layout cannot hold (see the top of this file); there is no filter
  // without (m, k).
  OneMemFilter(uint32_t m, uint32_t k);
  OneMemFilter() = delete;

  // ORs the key's k bits into its word and writes the word back once.
  // Always returns 1.
  int insert(const unsigned char* key, uint32_t len);
  // 1 when all k bits of the key are set in its word, else 0. Loads the word
  // once and stops at the first clear bit.
  int query(const unsigned char* key, uint32_t len);

  // Bytes of the array of a filter built with m, and of this one.
  static uint64_t byte_size_for(uint32_t m);
  uint64_t byte_size() const { return byte_size_for(m); }

  // How many of the count 13-byte keys stored back to back from keys would
  // query 1; query_count advances as count calls of query would advance it.
  // The second form runs the given implementation.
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
  using KeyForms<OneMemFilter>::insert;
  using KeyForms<OneMemFilter>::query;
  using KeyForms<OneMemFilter>::contains;
  // Whether the bit array was placed for transparent huge pages
  // (filter_memory.h).
  bool huge_pages() const { return words.get_deleter().huge_pages; }

  uint32_t query_count = 0;
  FilterArray<uint64_t> words;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t insert_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
  SeededHash selector;

 private:
  // Len is uint32_t or a compile-time length (see the .cpp).
  template <class Len>
  int insert_as(const unsigned char* key, Len len);
  template <class Len>
  int query_as(const unsigned char* key, Len len);
  template <class Len>
  int query_uncounted_as(const unsigned char* key, Len len) const;

  // The remainder by the word count, fixed at construction and rebuilt as
  // FastMod(reduce_divisor_, reduce_magic_) where it is used.
  uint32_t reduce_divisor_ = 0;
  uint64_t reduce_magic_ = 0;
};

static_assert(MembershipFilter<OneMemFilter>);

}  // namespace filter_bench
