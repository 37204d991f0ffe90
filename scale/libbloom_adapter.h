// libbloom (Jyri J. Virkki's C Bloom filter, Debian's libbloom-dev) behind
// the adapter face. It sizes itself from (entries, error): bits = entries *
// bpe and hashes = ceil(ln 2 * bpe) with bpe = -ln(error) / ln(2)^2, so an
// error of exp(-(m + 0.5) / n * ln(2)^2) gives it m bits for n keys; its k is
// its own (7 at 10 bits per key). Two murmur2 hashes per key, probes by
// double hashing, early stop at the first clear bit. It counts nothing.
//
// Its struct bloom clashes with the bloom namespace of filters/, so only
// libbloom_adapter.cpp sees <bloom.h>; each call goes through one more
// out-of-line function.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "peers/fp_model.h"
#include "scale/runs.h"

namespace filter_bench::scale {

struct LibbloomHandle;

class LibbloomAdapter {
 public:
  static constexpr const char* NAME = "libbloom";
  // Its handle (libbloom's struct) on the heap with the allocator's header.
  static constexpr uint32_t OBJECT_HEAP_BYTES = 80;
  static std::optional<std::string> cannot_build(uint32_t m, uint32_t n, uint32_t k);
  static uint64_t bytes_for(uint32_t m, uint32_t) { return (uint64_t{m} + 7) / 8; }
  LibbloomAdapter(uint32_t m, uint32_t n, uint32_t k);
  ~LibbloomAdapter();
  LibbloomAdapter(LibbloomAdapter&&) noexcept;
  LibbloomAdapter& operator=(LibbloomAdapter&&) = delete;

  int insert(const unsigned char* key);
  int query(const unsigned char* key);
  // The same answer without the adapter's counter: bloom_check only reads
  // the filter.
  int query_uncounted(const unsigned char* key) const;
  uint64_t bytes() const;
  uint64_t bits() const;
  uint32_t k() const;
  uint32_t queries() const { return query_count_; }
  // What a query reads before its bits: the handle, then libbloom's struct
  // (bit count, hash count, array pointer). No table shared between filters.
  uint64_t read_metadata() const;
  // Its array comes from libbloom's own calloc.
  bool huge_pages() const { return false; }
  const void* array() const;
  std::optional<uint32_t> accesses() const { return std::nullopt; }
  // murmur2, not lookup2: no lookup2 floor applies.
  static constexpr FloorHash FLOOR_HASH = FloorHash::none;
  uint32_t hashes_positive() const { return 0; }
  uint32_t hashes_negative() const { return 0; }
  // k bits anywhere, a query stopping at the first zero bit: the cache lines
  // a present and an absent key read at least.
  double lines_positive() const { return k(); }
  double lines_negative() const { return filter_bench::peers::classic_probes_absent(k(), static_cast<double>(bits()), n_); }

 private:
  std::unique_ptr<LibbloomHandle> handle_;
  uint32_t query_count_ = 0;
  uint32_t n_ = 0;
};

}  // namespace filter_bench::scale
