// Offset-window filters: each key is stored with a small offset d by setting,
// for each of k hash functions, bit (hash mod m) + d. A query intersects the
// windows of w bits that begin at the key's hashed positions and answers the
// largest offset present in all of them.
//
//   ZeroBasedOffsetFilter  offsets 0 .. w-1, answers -1 when none is found.
//   OneBasedOffsetFilter   offsets 1 .. w (stored as d = c - 1), answers 0
//                          when none is found.
//
// Bit position p lives in byte p / 8 under the mask 0x80 >> (p & 7). The array
// has m / 8 + 8 bytes, so the 8-byte read at byte r / 8 of every hashed
// position r stays inside it.
//
// Arguments outside the limits 1 <= m, k <= 18, 1 <= w <= 57 are adjusted by
// the constructor, and the fields hold the adjusted values:
//   m = 0           becomes m = 1 (every key hashes to position 0);
//   k > 18          becomes k = 18;
//   w = 0           becomes w = 1;  w > 57 becomes w = 57.
// An offset outside the class's range (zero-based d >= w; one-based c = 0 or
// c > w) is rejected: insert returns 0, sets no bit and leaves insert_count.
//
// A default-constructed or moved-from filter has no array and m = k = w = 0:
// it rejects every insert and answers "none" without touching memory.
// Filters own their array; they can be moved but not copied.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "hashes/hash_fn.h"
#include "offset_filters/filter_hashes.h"

namespace filter_bench {

namespace offset_window {

inline constexpr uint32_t MAX_WIDTH = 57;

constexpr uint32_t byte_count(uint32_t m) { return m / 8 + 8; }

}  // namespace offset_window

// The two classes are one template over the offset that stands for the
// first bit of a window: BASE 0 (offsets 0 .. w-1, -1 when none is found) or
// BASE 1 (offsets 1 .. w, 0 when none is found). An offset c is stored as
// d = c - BASE.
template <uint32_t BASE>
class OffsetWindowFilter {
 public:
  OffsetWindowFilter() = default;
  OffsetWindowFilter(uint32_t m, uint32_t k, uint32_t w);
  OffsetWindowFilter(const OffsetWindowFilter&) = delete;
  OffsetWindowFilter& operator=(const OffsetWindowFilter&) = delete;
  OffsetWindowFilter(OffsetWindowFilter&& other) noexcept;
  OffsetWindowFilter& operator=(OffsetWindowFilter&& other) noexcept;
  ~OffsetWindowFilter() = default;

  // Stores offset BASE .. w-1+BASE for the key: 1, or 0 when the offset is
  // rejected.
  int insert(const unsigned char* key, uint32_t len, uint32_t offset);
  // Largest offset found for the key, or BASE - 1.
  int query(const unsigned char* key, uint32_t len);

  std::unique_ptr<unsigned char[]> bits;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t w = 0;
  uint32_t insert_count = 0;
  std::array<HashFn, FILTER_HASH_COUNT> hashes{};
  uint32_t access_count = 0;
};

extern template class OffsetWindowFilter<0>;
extern template class OffsetWindowFilter<1>;

using ZeroBasedOffsetFilter = OffsetWindowFilter<0>;
using OneBasedOffsetFilter = OffsetWindowFilter<1>;

}  // namespace filter_bench
