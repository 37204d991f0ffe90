// OneMemFilter: a Bloom filter whose k bits for a key all lie in one 64-bit
// word. The selector hash object (prime index 8) picks the word; bit hash
// object i (prime index i) picks bit number h % 64 inside it. Every insert and
// query touches exactly one word. The calls it shares with the other filters
// (key forms, byte size, batched calls, the moved-from state) are described
// in filter_face.h.
//
// Bit number r of a word has the mask 2^63 >> r: bit 0 is the most
// significant bit. The array has m / 64 + 1 words, so any m is valid (0
// included). The constructor needs k <= MAX_HASHES (k = 0 is a filter that
// answers 1 for every key).
#pragma once

#include <array>
#include <cstdint>

#include "filters/bulk_impl.h"
#include "filters/filter_face.h"
#include "filters/filter_memory.h"
#include "filters/membership_filter.h"
#include "filters/seeded_hash.h"

namespace filter_bench {

class OneMemFilter : public FilterFace<OneMemFilter> {
 public:
  OneMemFilter(uint32_t m, uint32_t k);
  template <class M, class K>
    requires WiderThanFilterSize<M, K>
  OneMemFilter(M m, K k) = delete;
  OneMemFilter() = delete;
  OneMemFilter(OneMemFilter&& other) noexcept;
  OneMemFilter& operator=(OneMemFilter&& other) noexcept;

  // ORs the key's k bits into its word and writes the word back once.
  // Always returns 1.
  int insert(const unsigned char* key, uint32_t len);
  // 1 when all k bits of the key are set in its word, else 0. Loads the word
  // once and stops at the first clear bit.
  int query(const unsigned char* key, uint32_t len);
  using FilterFace::insert;
  using FilterFace::query;
  // query's answer, its counters untouched (filter_face.h).
  int query_uncounted(const unsigned char* key, uint32_t len) const;

  static uint64_t byte_size_for(uint32_t m);

  uint32_t query_count = 0;
  FilterArray<uint64_t> words;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t insert_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
  SeededHash selector;

 private:
  friend class FilterFace<OneMemFilter>;
  explicit OneMemFilter(Empty) noexcept {}
  const FilterArray<uint64_t>& cells() const { return words; }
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

  // The remainder by the word count, fixed at construction and rebuilt as
  // FastMod(reduce_divisor_, reduce_magic_) where it is used.
  uint32_t reduce_divisor_ = 0;
  uint64_t reduce_magic_ = 0;
};

static_assert(MembershipFilter<OneMemFilter>);

}  // namespace filter_bench
