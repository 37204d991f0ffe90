// The face every measured filter shows filter_scale: its adapter type, which
// a row of the table (row<Adapter> in scale/filter_cell.h) is made from.
// The cell builds F filters from (m, n, k), feeds and asks them one 13-byte
// key at a time (KEY_LEN), and reads their sizes and counters as they are.
// A filter of another project need not show all of this: scale/user_filter.h
// completes a smaller face to this one.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "scale/measure.h"
#include "scale/runs.h"

namespace filter_bench::scale {

// Required, in the order a cell uses them:
//   static constexpr const char* NAME;  its row's name (CSV `variant`, --variants)
//   static std::optional<std::string> cannot_build(uint32_t m, uint32_t n, uint32_t k);
//       why a shape cannot be built ("needs k <= 100"), checked before
//       anything is measured; nullopt when it can
//   static uint64_t bytes_for(uint32_t m, uint32_t n);  its array's bytes, before building
//   Adapter(uint32_t m, uint32_t n, uint32_t k);  m bits asked, n keys to come, k probes
//   int insert(const unsigned char* key);         returns 1
//   int query(const unsigned char* key);          1 (maybe present) or 0
//   uint64_t bytes() const;     bytes of its array, as built
//   uint64_t bits() const;      bits it holds (bits per key = bits() / n)
//   uint32_t k() const;         probes per key it was built with
//   uint32_t queries() const;   its query counter (wrapping)
//   std::optional<uint32_t> accesses() const;  its memory-access counter, if it keeps one
//   bool huge_pages() const;    its array placed for transparent huge pages
//   const void* array() const;  its array (nullptr: not known)
//   uint64_t read_metadata() const;  reads what a query reads of the object before
//       its bits; the many-filter mode times it alone
//   static constexpr FloorHash FLOOR_HASH;  the hash its queries compute (none: its own)
//   uint32_t hashes_positive() const, hashes_negative() const;  hashes of that kind a
//       positive / negative query computes at least (held to the hash floor)
// Optional:
//   uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers);
//       count keys packed back to back, one answer each, returns how many are 1;
//       with it, static constexpr const char* BATCHED_CALL (the call it makes).
//       Without it, the batched regime gives its rows untimed.
//   uint32_t insert_batch(const unsigned char* keys, uint32_t count);  returns count
//   double lines_positive() const, lines_negative() const;  without an access
//       counter, the cache lines a present / absent key's query reads at least
//       (its memory floor); one each without them
//   int query_uncounted(const unsigned char* key) const;
//   uint32_t query_batch_uncounted(const unsigned char* keys, uint32_t count, uint8_t* answers) const;
//       query's and query_batch's answers, writing nothing (no counter), so
//       that many threads may ask one filter at once; without them the cell
//       has no rows from threads (scale/threaded_series.h)
//   std::string finish();  a filter built from all its keys at once builds here,
//       after the last insert; "" or why it could not be built
//   static uint64_t read_seeds(uint32_t k);  reads what every filter shares
//   static constexpr uint32_t HELD_BYTES_PER_KEY, BUILD_BYTES_PER_KEY;  what a
//       filter built by finish() holds per key until then and while building
//   static constexpr uint32_t OBJECT_HEAP_BYTES;  what the object holds on the heap
template <class A>
concept AdapterFace =
    std::move_constructible<A> &&
    requires(A a, const A c, const unsigned char* key, uint32_t m, uint32_t n, uint32_t k) {
      { A::NAME } -> std::convertible_to<const char*>;
      { A::cannot_build(m, n, k) } -> std::same_as<std::optional<std::string>>;
      { A::bytes_for(m, n) } -> std::convertible_to<uint64_t>;
      A(m, n, k);
      { a.insert(key) } -> std::convertible_to<int>;
      { a.query(key) } -> std::convertible_to<int>;
      { c.bytes() } -> std::convertible_to<uint64_t>;
      { c.bits() } -> std::convertible_to<uint64_t>;
      { c.k() } -> std::convertible_to<uint32_t>;
      { c.queries() } -> std::convertible_to<uint32_t>;
      { c.accesses() } -> std::same_as<std::optional<uint32_t>>;
      { c.huge_pages() } -> std::convertible_to<bool>;
      { c.array() } -> std::convertible_to<const void*>;
      { c.read_metadata() } -> std::convertible_to<uint64_t>;
      { A::FLOOR_HASH } -> std::convertible_to<FloorHash>;
      { c.hashes_positive() } -> std::convertible_to<uint32_t>;
      { c.hashes_negative() } -> std::convertible_to<uint32_t>;
    } &&
    (!HasBatchedQuery<A> || requires {
      { A::BATCHED_CALL } -> std::convertible_to<const char*>;
    }) &&
    (!requires(A a) { a.finish(); } || requires(A a) {
      { a.finish() } -> std::convertible_to<std::string>;
    });

}  // namespace filter_bench::scale
