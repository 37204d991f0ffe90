/*
 * Both hashes fold one table entry per key byte into a 32-bit state.
 */
#include "hashes/table_hashes.h"

#include "hashes/hash_tables.h"

namespace filter_bench {

uint32_t crc32_update(uint32_t crc, const unsigned char* bytes, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) crc = (crc >> 8) ^ hash_tables::crctab[(crc & 0xFFu) ^ bytes[i]];
  return crc;
}

// An empty key gives 0, since the two inversions cancel.
uint32_t crc32_hash(const unsigned char* key, uint32_t len) { return crc32_update(0xFFFFFFFFu, key, len) ^ 0xFFFFFFFFu; }

uint32_t table_hash(const unsigned char* key, uint32_t len) {
  uint32_t h = 0;
  // Multiplying after each byte makes the result depend on byte order.
  for (uint32_t i = 0; i < len; ++i) h = (h ^ hash_tables::box[key[i]]) * 3u;
  return h;
}

}  // namespace filter_bench
