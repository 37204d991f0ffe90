// FilterFace: the public face BloomFilter, OneMemFilter and TwinBitFilter
// share, declared and described once. Each filter derives from
// FilterFace<Filter> (a mixin without data or virtual operations: the
// filters stay plain classes, each of its own layout) and declares itself
// only what differs:
//
//   Filter(uint32_t m, uint32_t k)         throws std::invalid_argument, naming
//                                          the argument, for a construction its
//                                          layout cannot hold; no default
//                                          constructor
//   Filter(M, K) = delete                  for WiderThanFilterSize<M, K>
//   Filter(Filter&&), operator=(Filter&&)  noexcept, leaving the moved-from
//                                          state below (from Filter(Empty{}))
//   int insert(const unsigned char* key, uint32_t len)   always 1
//   int query(const unsigned char* key, uint32_t len)    1: may hold the key,
//                                                        0: does not
//   int query_uncounted(key, len) const                  query's answer, no
//                                                        counter written
//   static uint64_t byte_size_for(uint32_t m)            bytes of its array
//   its array, m, k, counters and hash objects, public as they are
//
// and, private for the face (a friend):
//
//   cells()                                  its array (a FilterArray), none
//                                            once moved from
//
// and, where it has kernels for them, the batched calls' bodies; without one
// the batched call runs query or insert key by key:
//
//   count_in(keys, count, impl)
//   query_batch_in(keys, count, answers)     best implementation, short runs
//                                            key by key
//   query_batch_in(keys, count, answers, impl)
//   insert_batch_in(keys, count, impl)       short runs key by key
//   query_batch_uncounted_in(keys, count, answers) const   the same without
//                                            the counters, short runs key by key
//
// A moved-from filter (by construction or assignment) is left empty: no
// array, m = k = 0, every counter 0, every hash object at prime index 0. It
// answers as a filter of k = 0 does, reading no memory: insert returns 1 and
// sets nothing, query answers 1 (the one answer that is never a false
// negative for the keys it held before), the batched calls answer 1 for
// every key; the counters count these calls as they count any others, and
// byte_size() is 0. Filters can be moved but not copied.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/key_len.h"
#include "filters/bulk_impl.h"
#include "filters/key_span.h"

namespace filter_bench {

// An (m, k) pair of which one is an integer type wider than uint32_t: a
// filter's constructor refuses it at compile time, since m = 2^40 + 5 would
// silently build a filter of 5 bits. Convert such a value with
// checked_filter_size first.
template <class M, class K>
concept WiderThanFilterSize = (std::integral<M> && sizeof(M) > sizeof(uint32_t)) ||
                              (std::integral<K> && sizeof(K) > sizeof(uint32_t));

// value as the uint32_t a filter's m or k is; throws std::invalid_argument
// naming what (such as "m") for a value above 2^32 - 1.
inline uint32_t checked_filter_size(uint64_t value, const char* what) {
  if (value > UINT32_MAX)
    throw std::invalid_argument(std::string(what) + " = " + std::to_string(value) + " is above 2^32 - 1");
  return static_cast<uint32_t>(value);
}

template <class Filter>
class FilterFace : public KeyForms<Filter> {
 public:
  // Bytes of this filter's array: byte_size_for(m), 0 once moved from.
  uint64_t byte_size() const { return has_array() ? Filter::byte_size_for(self().m) : 0; }

  // Whether the array was placed for transparent huge pages
  // (filter_memory.h).
  bool huge_pages() const { return has_array() && self().cells().get_deleter().huge_pages; }

  // Whether the batched calls run the filter's own kernels (all four bodies
  // below are there) rather than query or insert key by key.
  static constexpr bool has_batch_kernels() {
    return requires(Filter& f, const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl) {
      f.count_in(keys, count, impl);
      f.query_batch_in(keys, count, answers);
      f.query_batch_in(keys, count, answers, impl);
      f.insert_batch_in(keys, count, impl);
    };
  }

  // ---- Runs of 13-byte keys stored back to back from keys (key i at
  // keys + 13 * i). Each call leaves the counters as count calls of query (or
  // insert) in order would leave them, and reads exactly the bytes of the run.
  // The forms with a bulk::Impl run the given implementation; the others the
  // best one (bulk::best()).

  // How many of the keys would query 1.
  uint32_t count_members(const unsigned char* keys, uint32_t count) {
    return count_members(keys, count, bulk::best());
  }
  uint32_t count_members(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
    if constexpr (requires(Filter& f) { f.count_in(keys, count, impl); }) {
      if (has_array()) return self().count_in(keys, count, impl);
    }
    return replay_queries(keys, count, nullptr);
  }

  // Batched query: answers[i] = query(key i), 1 or 0; returns how many
  // answered 1. Arrays well past the L2 cache are prefetched ahead of the
  // probes.
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers) {
    if constexpr (requires(Filter& f) { f.query_batch_in(keys, count, answers); }) {
      if (has_array()) return self().query_batch_in(keys, count, answers);
    }
    return replay_queries(keys, count, answers);
  }
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl) {
    if constexpr (requires(Filter& f) { f.query_batch_in(keys, count, answers, impl); }) {
      if (has_array()) return self().query_batch_in(keys, count, answers, impl);
    }
    return replay_queries(keys, count, answers);
  }

  // query_batch without the counters: const, it writes nothing of the
  // filter (as query_uncounted), so any number of threads may ask one built
  // filter at once; query's counters would race between them and move
  // their cache line from core to core at every query. The answers are
  // query's.
  uint32_t query_batch_uncounted(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
    if constexpr (requires(const Filter& f) { f.query_batch_uncounted_in(keys, count, answers); }) {
      if (has_array()) return self().query_batch_uncounted_in(keys, count, answers);
    }
    uint32_t positives = 0;
    for (uint32_t i = 0; i < count; ++i) {
      answers[i] = static_cast<uint8_t>(self().query_uncounted(keys + std::size_t{i} * KEY_LEN, KEY_LEN));
      positives += answers[i];
    }
    return positives;
  }

  // Batched insert: the bits of count calls of insert; returns count. Arrays
  // well past the L2 cache are prefetched ahead of the stores (the
  // implementation given hashes the keys).
  uint32_t insert_batch(const unsigned char* keys, uint32_t count) { return insert_batch(keys, count, bulk::best()); }
  uint32_t insert_batch(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
    if constexpr (requires(Filter& f) { f.insert_batch_in(keys, count, impl); }) {
      if (has_array()) return self().insert_batch_in(keys, count, impl);
    }
    return replay_inserts(keys, count);
  }

 protected:
  // The argument of each filter's private constructor of the moved-from
  // state, which its move operations start from.
  struct Empty {};

 private:
  Filter& self() { return static_cast<Filter&>(*this); }
  const Filter& self() const { return static_cast<const Filter&>(*this); }
  bool has_array() const { return self().cells() != nullptr; }

  // The batched calls key by key: of a filter without kernels for them, and
  // of a moved-from one, whose per-key calls read no memory. answers may be
  // null (count_members).
  uint32_t replay_queries(const unsigned char* keys, uint32_t count, uint8_t* answers) {
    uint32_t positives = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int answer = self().query(keys + std::size_t{i} * KEY_LEN, KEY_LEN);
      if (answers != nullptr) answers[i] = static_cast<uint8_t>(answer);
      positives += static_cast<uint32_t>(answer);
    }
    return positives;
  }
  uint32_t replay_inserts(const unsigned char* keys, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) self().insert(keys + std::size_t{i} * KEY_LEN, KEY_LEN);
    return count;
  }
};

}  // namespace filter_bench
