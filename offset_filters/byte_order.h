// The host's byte order and the 64-bit big-endian conversion that the window
// reads of the offset-window filters use.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"

namespace filter_bench {

// True when the host stores the most significant byte of a 16-bit value first.
inline bool host_is_big_endian() {
  const uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// value holds 8 bytes as they lie in memory; returns those bytes read as a
// big-endian unsigned integer (first byte most significant).
constexpr uint64_t net_to_host64(uint64_t value) { return byte_order::host_from<std::endian::big>(value); }

// Big-endian load of the 8 bytes at p, which need not be aligned.
using byte_order::load_be64;

}  // namespace filter_bench
