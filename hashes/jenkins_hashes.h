// lookup2 with a seed built into each function: jenkins_hash_1 to
// jenkins_hash_10 equal SeededHash objects with prime indices 90, 0, 10, ...,
// 80; jenkins_hash_11 uses the seed 0.
#pragma once

#include <cstdint>

#include "hashes/hash_fn.h"

namespace filter_bench {

uint32_t jenkins_hash_1(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_2(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_3(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_4(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_5(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_6(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_7(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_8(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_9(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_10(const unsigned char* key, uint32_t len);
uint32_t jenkins_hash_11(const unsigned char* key, uint32_t len);

}  // namespace filter_bench
