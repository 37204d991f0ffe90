// Byte-order helpers for the window reads of the offset-window filters.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

// True when the host stores the most significant byte of a 16-bit value first.
inline bool host_is_big_endian() {
  const uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// value holds 8 bytes as they lie in memory; returns those bytes read as a
// big-endian unsigned integer (first byte most significant).
inline uint64_t net_to_host64(uint64_t value) {
  if (host_is_big_endian()) return value;
  const auto upper = static_cast<uint32_t>(value >> 32);
  const auto lower = static_cast<uint32_t>(value);
  return (static_cast<uint64_t>(htonl(lower)) << 32) | htonl(upper);
}

// Big-endian load of the 8 bytes at p, which need not be aligned.
inline uint64_t load_be64(const unsigned char* p) {
  uint64_t raw = 0;
  std::memcpy(&raw, p, sizeof raw);
  return net_to_host64(raw);
}
