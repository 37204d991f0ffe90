// TwinBitFilter: each of k hash objects picks one 64-bit word and sets two
// bits in it: bit p = h % 64 and bit q = (p + o) % 64, where h picks the word
// too and the offset o (1 to 63) comes from hash object k and is the same for
// all k words of a key. A query reads each probed word once and tests both
// bits on that copy. The calls it shares with the other filters (key forms,
// byte size, batched calls, the moved-from state) are described in
// filter_face.h.
//
// Bit number p of a word has the mask 1 << p: bit 0 is the least significant
// bit. The array has m / 64 + 1 words, so any m is valid (0 included). The
// constructor needs k <= MAX_HASHES - 1 (hash object k must exist; k = 0 is a
// filter that answers 1 for every key).
#pragma once

#include <array>
#include <cstdint>

#include "filters/bulk_impl.h"
#include "filters/filter_face.h"
#include "filters/filter_memory.h"
#include "filters/membership_filter.h"
#include "filters/seeded_hash.h"

namespace filter_bench {

class TwinBitFilter : public FilterFace<TwinBitFilter> {
 public:
  TwinBitFilter(uint32_t m, uint32_t k);
  template <class M, class K>
    requires WiderThanFilterSize<M, K>
  TwinBitFilter(M m, K k) = delete;
  TwinBitFilter() = delete;
  TwinBitFilter(TwinBitFilter&& other) noexcept;
  TwinBitFilter& operator=(TwinBitFilter&& other) noexcept;

  // Sets both bits in each of the key's k words, one read-modify-write per
  // hash object. Always returns 1.
  int insert(const unsigned char* key, uint32_t len);
  // 1 when both bits are set in each of the key's k words, else 0; counts one
  // access per word read and stops at the first word with a clear bit.
  int query(const unsigned char* key, uint32_t len);
  using FilterFace::insert;
  using FilterFace::query;
  // query's answer, its counters untouched (filter_face.h).
  int query_uncounted(const unsigned char* key, uint32_t len) const;

  static uint64_t byte_size_for(uint32_t m);

  FilterArray<uint64_t> words;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t insert_count = 0;
  uint32_t query_count = 0;
  uint32_t access_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};

 private:
  friend class FilterFace<TwinBitFilter>;
  explicit TwinBitFilter(Empty) noexcept {}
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

static_assert(MembershipFilter<TwinBitFilter>);

}  // namespace filter_bench
