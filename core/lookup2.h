// Bob Jenkins' lookup2 hash with a caller-chosen initial value of c.
//
// This is the one body shared by the seeded hash objects of the membership
// filters and by the fixed-seed jenkins_hash_N functions of the hash library.
// Before the left-over bytes it adds the count of bytes left after the 12-byte
// blocks to c (0 to 11), not the whole key length.
#pragma once

#include <cstdint>

#include "core/byte_order.h"

namespace filter_bench {

namespace lookup2 {

constexpr void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

constexpr uint32_t GOLDEN_RATIO = 0x9E3779B9u;

// lookup2 of key[0..len-1] with c starting at `seed`. Reads nothing when len
// is 0 (key may then be null).
constexpr uint32_t hash(const unsigned char* key, uint32_t len, uint32_t seed) {
  uint32_t a = GOLDEN_RATIO, b = GOLDEN_RATIO, c = seed;
  uint32_t r = len;
  while (r >= 12) {
    a += byte_order::load_le32(key);
    b += byte_order::load_le32(key + 4);
    c += byte_order::load_le32(key + 8);
    mix(a, b, c);
    key += 12;
    r -= 12;
  }
  c += r;
  switch (r) {  // every case falls through
    case 11: c += uint32_t(key[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(key[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(key[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(key[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(key[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(key[5]) << 8; [[fallthrough]];
    case 5: b += key[4]; [[fallthrough]];
    case 4: a += uint32_t(key[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(key[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(key[1]) << 8; [[fallthrough]];
    case 1: a += key[0]; [[fallthrough]];
    default: break;
  }
  mix(a, b, c);
  return c;
}

}  // namespace lookup2

}  // namespace filter_bench
