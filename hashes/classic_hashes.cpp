/*
 * Computes 32-bit hashes in one forward pass over the key, with all arithmetic wrapping modulo
 * 2^32. The purely multiplicative ones are instances of multiply_add and differ only in its
 * constants; the others carry their own loops. For an empty key each byte-string hash returns its
 * starting state. int_mix_hash stands apart by mixing one integer instead of reading bytes.
 */
#include "hashes/classic_hashes.h"

#include "core/byte_order.h"

namespace filter_bench {

namespace {

// h = h * M + c + A over every byte, h starting at INIT.
template <uint32_t INIT, uint32_t M, uint32_t A>
uint32_t multiply_add(const unsigned char* key, uint32_t len) {
  uint32_t h = INIT;
  for (uint32_t i = 0; i < len; ++i) h = h * M + key[i] + A;
  return h;
}

// Little-endian 16-bit unit at p, whatever the alignment.
inline uint32_t unit16(const unsigned char* p) { return byte_order::load_le16(p); }

// A byte read as signed and sign-extended, returned as its 32-bit pattern.
inline uint32_t signed_byte(unsigned char b) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)));
}

}  // namespace

uint32_t bkdr_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<0, 131, 0>(key, len);
}

// One byte 97 gives 5381 * 33 + 97 = 177670.
uint32_t djb_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<5381, 33, 0>(key, len);
}

// Starting at 0 with nothing added per byte, leading zero bytes leave the state at 0, so they do
// not change the result.
uint32_t mul33_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<0, 33, 0>(key, len);
}

// The added 720 makes zero bytes count: one gives 720, two give 720 * 33 + 720 = 24480.
uint32_t mul33_720_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<0, 33, 720>(key, len);
}

uint32_t mul19_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<0, 19, 0>(key, len);
}

uint32_t mul5_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<0, 5, 0>(key, len);
}

uint32_t sdbm_hash(const unsigned char* key, uint32_t len) {
  return multiply_add<0, 65599, 0>(key, len);
}

uint32_t rs_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 0, a = 63689;
  for (uint32_t i = 0; i < len; ++i) {
    h = h * a + key[i];
    // The multiplier changes after every byte, so a byte's weight depends on its position.
    a *= 378551;
  }
  return h;
}

uint32_t js_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 1315423911u;
  for (uint32_t i = 0; i < len; ++i) h ^= (h << 5) + key[i] + (h >> 2);
  return h;
}

uint32_t rotate_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 1315423911u;
  // The two shifts cover separate bits and together rotate h left by 5, so no state bit is lost.
  for (uint32_t i = 0; i < len; ++i) h = (h << 5) ^ (h >> 27) ^ key[i];
  return h;
}

uint32_t ap_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < len; ++i) {
    const uint32_t c = key[i];
    if ((i & 1) == 0)
      h ^= (h << 7) ^ c ^ (h >> 3);
    else
      h ^= ~((h << 11) ^ c ^ (h >> 5));
  }
  return h;
}

uint32_t elf_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < len; ++i) {
    h = (h << 4) + key[i];
    const uint32_t t = h & 0xF0000000u;
    // Folds the top four bits into bits 4 to 7, then clears them: 0x12345678 gives t = 0x10000000
    // and becomes 0x02345668.
    if (t != 0) h = (h ^ (t >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

uint32_t fnv_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < len; ++i) h = (h * 16777619u) ^ key[i];
  return h;
}

uint32_t oaat_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < len; ++i) {
    h += key[i];
    h += h << 10;
    h ^= h >> 6;
  }
  // The last bytes have had few mixing rounds, so these steps spread them further over the word.
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t superfast_hash(const unsigned char* key, uint32_t len) {
  // The length is the starting state. A 13-byte key runs n = 3 four-byte groups and leaves r = 1
  // byte for the switch.
  uint32_t h = len;
  const uint32_t r = len & 3;
  const uint32_t n = len >> 2;
  const unsigned char* p = key;
  for (uint32_t i = 0; i < n; ++i, p += 4) {
    h += unit16(p);
    const uint32_t t = (unit16(p + 2) << 11) ^ h;
    h = (h << 16) ^ t;
    h += h >> 11;
  }
  switch (r) {
    case 3:
      h += unit16(p);
      h ^= h << 16;
      // Sign extension matters here: byte 0x80 becomes 0xFFFFFF80 before the shift, so reading it
      // as unsigned would change the hash.
      h ^= signed_byte(p[2]) << 18;
      h += h >> 11;
      break;
    case 2:
      h += unit16(p);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += signed_byte(p[0]);
      h ^= h << 10;
      h += h >> 1;
      break;
    default:
      break;
  }
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  return h;
}

// Each step can be undone modulo 2^32 (the multipliers, 9 and the constant, are odd), so different
// inputs give different results.
uint32_t int_mix_hash(uint32_t x) {
  x = (x ^ 61u) ^ (x >> 16);
  x += x << 3;
  x ^= x >> 4;
  x *= 0x27D4EB2Du;
  x ^= x >> 15;
  return x;
}

}  // namespace filter_bench
