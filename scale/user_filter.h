// A filter of another project measured by filter_scale beside the table's
// rows: in every mode and regime, against the same floors, written to the
// same CSV files (so the same report reads them), without a file of this
// project changed. The program is a few lines (docs/extending.md):
//
//   #include "scale/user_filter.h"
//   class MyFilter { ... };  // the face below
//   int main(int argc, char** argv) {
//     const filter_bench::scale::Variant rows[] = {
//         filter_bench::scale::user_row<MyFilter>({.help = "what it is"})};
//     return filter_bench::scale::filter_scale_main(argc, argv, rows);
//   }
//
// built against the installed package: target_link_libraries(... FilterBench::scale).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/key_len.h"
#include "scale/adapter_face.h"
#include "scale/filter_cell.h"
#include "scale/program.h"
#include "scale/runs.h"

namespace filter_bench::scale {

// The face a filter of another project shows. Keys are KEY_LEN (13) bytes.
// Required:
//   static constexpr const char* NAME;  its row's name: letters, digits, '_', '-'
//   F(uint32_t m, uint32_t n, uint32_t k);  m bits asked, n keys to come, k probes
//       (a filter may round m, or size itself from n and ignore m and k)
//   static uint64_t bytes_for(uint32_t m, uint32_t n);  bytes of its array(s),
//       before building: the memory checks plan with it
//   insert(const unsigned char* key);   any return type
//   query(const unsigned char* key);    true: maybe present
//   uint64_t bytes() const;              bytes of its array(s), as built
// Optional, each with what is taken without it:
//   static std::optional<std::string> cannot_build(uint32_t m, uint32_t n, uint32_t k);
//       why a shape cannot be built; without it every shape can
//   uint64_t bits() const;               bits it holds; bytes() * 8
//   uint32_t k() const;                  probes per key; the k it was built with
//   std::optional<uint32_t> accesses() const;  a memory-access counter; none
//   const void* array() const;  bool huge_pages() const;  its array, and whether
//       it was placed for huge pages (filter_bench::make_word_array places it as
//       the project's filters do); nullptr and false
//   static constexpr FloorHash FLOOR_HASH;  the hash its queries compute, whose
//       floor holds its timings (lookup2, xxh3); none
//   uint32_t hashes_positive() const, hashes_negative() const;  hashes of that
//       kind a positive / negative query computes at least; 1 with a FLOOR_HASH
//   double lines_positive() const, lines_negative() const;  without an access
//       counter, the cache lines a present / absent key's query reads at least
//       (its memory floor); 1
//   uint64_t read_metadata() const;  reads what a query reads of the object
//       before its bits (the many-filter mode times it alone); the first 64
//       bytes of the object
//   uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers);
//       count keys packed back to back, one answer (0 or 1) each, returns the
//       ones; without it the batched regime gives its rows untimed
//   query and query_batch as const members: taken as safe from many threads
//       at once, so that its cells are also timed from threads; without them
//       its cells have no rows from threads
//   insert_batch(const unsigned char* keys, uint32_t count);  inserts count packed keys
//   std::string finish();  built from all its keys at once, after the last
//       insert: "" or why it could not be built
//   static constexpr uint32_t HELD_BYTES_PER_KEY, BUILD_BYTES_PER_KEY,
//       OBJECT_HEAP_BYTES;  as in scale/adapter_face.h; 0
template <class F>
concept UserFilter =
    std::move_constructible<F> && requires(F f, const F c, const unsigned char* key, uint32_t m, uint32_t n,
                                           uint32_t k) {
      { F::NAME } -> std::convertible_to<const char*>;
      F(m, n, k);
      { F::bytes_for(m, n) } -> std::convertible_to<uint64_t>;
      f.insert(key);
      { f.query(key) } -> std::convertible_to<bool>;
      { c.bytes() } -> std::convertible_to<uint64_t>;
    };

// The adapter face (scale/adapter_face.h) of a UserFilter: what it lacks
// taken as its face above says, and its queries counted here.
template <UserFilter F>
class UserAdapter {
 public:
  static constexpr const char* NAME = F::NAME;
  static constexpr const char* BATCHED_CALL = "query_batch";
  static constexpr FloorHash FLOOR_HASH = [] {
    if constexpr (requires { F::FLOOR_HASH; }) return FloorHash{F::FLOOR_HASH};
    else return FloorHash::none;
  }();
  static constexpr uint32_t HELD_BYTES_PER_KEY = [] {
    if constexpr (requires { F::HELD_BYTES_PER_KEY; }) return uint32_t{F::HELD_BYTES_PER_KEY};
    else return uint32_t{0};
  }();
  static constexpr uint32_t BUILD_BYTES_PER_KEY = [] {
    if constexpr (requires { F::BUILD_BYTES_PER_KEY; }) return uint32_t{F::BUILD_BYTES_PER_KEY};
    else return uint32_t{0};
  }();
  static constexpr uint32_t OBJECT_HEAP_BYTES = [] {
    if constexpr (requires { F::OBJECT_HEAP_BYTES; }) return uint32_t{F::OBJECT_HEAP_BYTES};
    else return uint32_t{0};
  }();

  static std::optional<std::string> cannot_build(uint32_t m, uint32_t n, uint32_t k) {
    if constexpr (requires { F::cannot_build(m, n, k); }) return F::cannot_build(m, n, k);
    else return std::nullopt;
  }
  static uint64_t bytes_for(uint32_t m, uint32_t n) { return F::bytes_for(m, n); }

  UserAdapter(uint32_t m, uint32_t n, uint32_t k) : filter_(m, n, k), k_(k) {}

  int insert(const unsigned char* key) {
    filter_.insert(key);
    return 1;
  }
  int query(const unsigned char* key) {
    ++queries_;
    return filter_.query(key) ? 1 : 0;
  }
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers)
    requires requires(F& f) { f.query_batch(keys, count, answers); }
  {
    queries_ += count;
    return static_cast<uint32_t>(filter_.query_batch(keys, count, answers));
  }
  // A query that a const filter takes is read as safe from many threads at
  // once, as the standard library's const calls are: the cell also times it
  // from threads (--threads).
  int query_uncounted(const unsigned char* key) const
    requires requires(const F& c) { c.query(key); }
  {
    return filter_.query(key) ? 1 : 0;
  }
  uint32_t query_batch_uncounted(const unsigned char* keys, uint32_t count, uint8_t* answers) const
    requires requires(const F& c) { c.query_batch(keys, count, answers); }
  {
    return static_cast<uint32_t>(filter_.query_batch(keys, count, answers));
  }
  uint32_t insert_batch(const unsigned char* keys, uint32_t count)
    requires requires(F& f) { f.insert_batch(keys, count); }
  {
    filter_.insert_batch(keys, count);
    return count;
  }
  std::string finish()
    requires requires(F& f) { { f.finish() } -> std::convertible_to<std::string>; }
  {
    return filter_.finish();
  }

  uint64_t bytes() const { return filter_.bytes(); }
  uint64_t bits() const {
    if constexpr (requires { filter_.bits(); }) return filter_.bits();
    else return filter_.bytes() * 8;
  }
  uint32_t k() const {
    if constexpr (requires { filter_.k(); }) return filter_.k();
    else return k_;
  }
  uint32_t queries() const { return queries_; }
  std::optional<uint32_t> accesses() const {
    if constexpr (requires { filter_.accesses(); }) return filter_.accesses();
    else return std::nullopt;
  }
  const void* array() const {
    if constexpr (requires { filter_.array(); }) return filter_.array();
    else return nullptr;
  }
  bool huge_pages() const {
    if constexpr (requires { filter_.huge_pages(); }) return filter_.huge_pages();
    else return false;
  }
  uint32_t hashes_positive() const {
    if constexpr (requires { filter_.hashes_positive(); }) return filter_.hashes_positive();
    else return FLOOR_HASH == FloorHash::none ? 0 : 1;
  }
  uint32_t hashes_negative() const {
    if constexpr (requires { filter_.hashes_negative(); }) return filter_.hashes_negative();
    else return FLOOR_HASH == FloorHash::none ? 0 : 1;
  }
  double lines_positive() const {
    if constexpr (requires { filter_.lines_positive(); }) return filter_.lines_positive();
    else return 1;
  }
  double lines_negative() const {
    if constexpr (requires { filter_.lines_negative(); }) return filter_.lines_negative();
    else return 1;
  }
  uint64_t read_metadata() const {
    if constexpr (requires { filter_.read_metadata(); }) {
      return filter_.read_metadata() + queries_;
    } else {
      // The object's first cache line, as far as the object goes.
      unsigned char bytes[64] = {};
      std::memcpy(bytes, static_cast<const void*>(&filter_), sizeof(F) < 64 ? sizeof(F) : 64);
      uint64_t x = queries_;
      for (std::size_t i = 0; i < sizeof(bytes); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        x += word;
      }
      return x;
    }
  }

 private:
  F filter_;
  uint32_t k_;
  uint32_t queries_ = 0;
};

// What a row of another project's filter says beyond its type.
struct UserRow {
  const char* help;                 // its line in --help
  const char* k_policy = "fixed";   // "fixed": default_k unless --k NAME=K; "own": it picks its k
  uint32_t default_k = 6;           // k of the sizes and fp modes (many: --many-k; equal: the model's best)
  // Its expected false-positive rate at (m, n, k) on random keys (CSV
  // fp_model); the equal-memory mode gives a fixed-k filter the k from 1 to
  // 30 where this is lowest. nullptr: none, and default_k there.
  double (*fp_model)(uint32_t m, uint32_t n, uint32_t k) = nullptr;
  // "design" (its measured rate should lie within its interval) or
  // "ideal_probing" (a reference its own probing lies above).
  const char* fp_model_kind = "design";
  const char* package = "";         // where its code comes from, shown in --help; "" none
  bool halves_many_k = false;       // runs the many-filter k halved (a k counted in pairs)
};

// F's row of the table, for filter_scale_main's extra rows.
template <UserFilter F>
constexpr Variant user_row(const UserRow& row_text) {
  return row<UserAdapter<F>>(row_text.package, row_text.k_policy, row_text.help, row_text.default_k,
                             row_text.halves_many_k, row_text.fp_model, row_text.fp_model_kind);
}

}  // namespace filter_bench::scale
