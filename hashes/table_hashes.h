// Hashes that look every key byte up in a 256-entry table: the standard
// reflected CRC-32 and a substitution-table hash.
#pragma once

#include <cstdint>

#include "hashes/hash_fn.h"

uint32_t crc32_hash(const unsigned char* key, uint32_t len);
uint32_t table_hash(const unsigned char* key, uint32_t len);
