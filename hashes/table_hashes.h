// Hashes that look every key byte up in a 256-entry table: the standard
// reflected CRC-32 and a substitution-table hash.
#pragma once

#include <cstdint>

#include "hashes/hash_fn.h"

namespace filter_bench {

uint32_t crc32_hash(const unsigned char* key, uint32_t len);
// The CRC-32 register after absorbing len more bytes, for input that comes in
// pieces: crc32_hash(key, len) is crc32_update(0xFFFFFFFF, key, len) ^
// 0xFFFFFFFF, and feeding the bytes in any split gives the same register.
uint32_t crc32_update(uint32_t crc, const unsigned char* bytes, uint32_t len);
uint32_t table_hash(const unsigned char* key, uint32_t len);

}  // namespace filter_bench
