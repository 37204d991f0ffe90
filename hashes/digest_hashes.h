// String hashes folded from cryptographic digests: the XOR of the 32-bit
// little-endian words of the MD5 (RFC 1321) and SHA-1 (FIPS 180-1) digests.
#pragma once

#include <cstdint>

#include "hashes/hash_fn.h"

namespace filter_bench {

uint32_t md5_hash(const unsigned char* key, uint32_t len);
uint32_t sha1_hash(const unsigned char* key, uint32_t len);

}  // namespace filter_bench
