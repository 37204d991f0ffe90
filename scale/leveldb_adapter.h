// LevelDB's Bloom filter (Debian's libleveldb-dev) through its public filter
// policy: NewBloomFilterPolicy(bits per key), CreateFilter over all keys at
// once, KeyMayMatch per key. It builds from the whole key set, so insert
// collects the keys and finish() makes the filter. Bits per key is an
// integer, floor(m / n); bits = max(64, n * bits per key) and k =
// floor(0.69 * bits per key) within 1..30, both LevelDB's. One 32-bit hash
// per key (double hashing with the hash rotated by 17 as the step), so keys
// whose hashes collide with an inserted key's answer 1: a floor near
// n / 2^32 under its Bloom rate.
//
// Only leveldb_adapter.cpp sees LevelDB's headers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/key_len.h"
#include "peers/fp_model.h"
#include "scale/runs.h"

namespace filter_bench::scale {

struct LeveldbHandle;

class LeveldbAdapter {
 public:
  static constexpr const char* NAME = "leveldb";
  // Holds a copy of every key until finish() makes the filter from them and
  // a slice (16 bytes) for each.
  static constexpr uint32_t HELD_BYTES_PER_KEY = filter_bench::KEY_LEN;
  static constexpr uint32_t BUILD_BYTES_PER_KEY = 16;
  // Its handle and LevelDB's policy object on the heap, with their
  // allocators' headers (leveldb_adapter.cpp asserts the handle fits).
  static constexpr uint32_t OBJECT_HEAP_BYTES = 128;
  static std::optional<std::string> cannot_build(uint32_t m, uint32_t n, uint32_t k);
  static uint64_t bytes_for(uint32_t m, uint32_t n);
  // Its Bloom rate at its own k and bit count, each key's probes counted
  // as the distinct bits their progression reaches (fewer than k where the
  // step's orbit is shorter), with the 32-bit hash's floor: the rate of
  // independent probes, a reference LevelDB's own probing lies above
  // (docs/peers.md).
  static double fp_model(uint32_t m, uint32_t n, uint32_t k);
  // The k LevelDB takes at m bits for n keys: 0.69 floor(m / n) within 1..30.
  static uint32_t own_k(uint32_t m, uint32_t n);

  LeveldbAdapter(uint32_t m, uint32_t n, uint32_t k);
  ~LeveldbAdapter();
  LeveldbAdapter(LeveldbAdapter&&) noexcept;
  LeveldbAdapter& operator=(LeveldbAdapter&&) = delete;

  int insert(const unsigned char* key);
  std::string finish();
  int query(const unsigned char* key);
  // The same answer without the adapter's counter (KeyMayMatch is const).
  int query_uncounted(const unsigned char* key) const;
  uint64_t read_metadata() const;
  // LevelDB keeps its filter in a std::string: no huge-page placement.
  bool huge_pages() const { return false; }
  const void* array() const;
  uint64_t bytes() const;
  uint64_t bits() const;
  uint32_t k() const;
  uint32_t queries() const { return query_count_; }
  std::optional<uint32_t> accesses() const { return std::nullopt; }
  // Its own 32-bit hash, not lookup2: no lookup2 floor applies.
  static constexpr FloorHash FLOOR_HASH = FloorHash::none;
  uint32_t hashes_positive() const { return 0; }
  uint32_t hashes_negative() const { return 0; }
  // k bits anywhere, a query stopping at the first zero bit: the cache lines
  // a present and an absent key read at least.
  double lines_positive() const { return k(); }
  double lines_negative() const { return filter_bench::peers::classic_probes_absent(k(), static_cast<double>(bits()), n_); }

 private:
  std::unique_ptr<LeveldbHandle> handle_;
  uint32_t query_count_ = 0;
  uint32_t n_ = 0;
};

}  // namespace filter_bench::scale
