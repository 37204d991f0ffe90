// Classic single-pass string hashes (multiply-and-add, shift-and-xor,
// SuperFastHash, one-at-a-time) and Thomas Wang's 32-bit integer mix.
#pragma once

#include <cstdint>

#include "hashes/hash_fn.h"

namespace filter_bench {

// The functions taking key and len match HashFn, so they are interchangeable wherever a HashFn
// pointer is accepted.
uint32_t ap_hash(const unsigned char* key, uint32_t len);
uint32_t bkdr_hash(const unsigned char* key, uint32_t len);
uint32_t rotate_hash(const unsigned char* key, uint32_t len);
uint32_t djb_hash(const unsigned char* key, uint32_t len);
uint32_t fnv_hash(const unsigned char* key, uint32_t len);
uint32_t superfast_hash(const unsigned char* key, uint32_t len);
uint32_t js_hash(const unsigned char* key, uint32_t len);
uint32_t oaat_hash(const unsigned char* key, uint32_t len);
uint32_t mul19_hash(const unsigned char* key, uint32_t len);
// The result is always below 2^28; code that takes its index from the top four bits would get 0
// every time.
uint32_t elf_hash(const unsigned char* key, uint32_t len);
uint32_t rs_hash(const unsigned char* key, uint32_t len);
uint32_t sdbm_hash(const unsigned char* key, uint32_t len);
uint32_t mul33_720_hash(const unsigned char* key, uint32_t len);
uint32_t mul5_hash(const unsigned char* key, uint32_t len);
uint32_t mul33_hash(const unsigned char* key, uint32_t len);

// Takes the integer by value and so is not a HashFn. It is one-to-one on 32-bit values.
uint32_t int_mix_hash(uint32_t x);

}  // namespace filter_bench
