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

namespace offset_window {

inline constexpr uint32_t MAX_WIDTH = 57;

constexpr uint32_t byte_count(uint32_t m) { return m / 8 + 8; }

}  // namespace offset_window

class ZeroBasedOffsetFilter {
 public:
  ZeroBasedOffsetFilter() = default;
  ZeroBasedOffsetFilter(uint32_t m, uint32_t k, uint32_t w);
  ZeroBasedOffsetFilter(const ZeroBasedOffsetFilter&) = delete;
  ZeroBasedOffsetFilter& operator=(const ZeroBasedOffsetFilter&) = delete;
  ZeroBasedOffsetFilter(ZeroBasedOffsetFilter&& other) noexcept;
  ZeroBasedOffsetFilter& operator=(ZeroBasedOffsetFilter&& other) noexcept;
  ~ZeroBasedOffsetFilter() = default;

  // Stores offset 0 .. w-1 for the key: 1, or 0 when the offset is rejected.
  int insert(const unsigned char* key, uint32_t len, uint32_t offset);
  // Largest offset found for the key, or -1.
  int query(const unsigned char* key, uint32_t len);

  std::unique_ptr<unsigned char[]> bits;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t w = 0;
  uint32_t insert_count = 0;
  std::array<HashFn, FILTER_HASH_COUNT> hashes{};
  uint32_t access_count = 0;
};

class OneBasedOffsetFilter {
 public:
  OneBasedOffsetFilter() = default;
  OneBasedOffsetFilter(uint32_t m, uint32_t k, uint32_t w);
  OneBasedOffsetFilter(const OneBasedOffsetFilter&) = delete;
  OneBasedOffsetFilter& operator=(const OneBasedOffsetFilter&) = delete;
  OneBasedOffsetFilter(OneBasedOffsetFilter&& other) noexcept;
  OneBasedOffsetFilter& operator=(OneBasedOffsetFilter&& other) noexcept;
  ~OneBasedOffsetFilter() = default;

  // Stores offset 1 .. w for the key: 1, or 0 when the offset is rejected.
  int insert(const unsigned char* key, uint32_t len, uint32_t offset);
  // Largest offset found for the key, or 0.
  int query(const unsigned char* key, uint32_t len);

  std::unique_ptr<unsigned char[]> bits;
  uint32_t m = 0;
  uint32_t k = 0;
  uint32_t w = 0;
  uint32_t insert_count = 0;
  std::array<HashFn, FILTER_HASH_COUNT> hashes{};
  uint32_t access_count = 0;
};
