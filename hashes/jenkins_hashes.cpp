#include "hashes/jenkins_hashes.h"

#include "filters/lookup2.h"

// Seeds: prime_table[90], [0], [10], ..., [80], then 0.
uint32_t jenkins_hash_1(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 467); }
uint32_t jenkins_hash_2(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 2); }
uint32_t jenkins_hash_3(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 31); }
uint32_t jenkins_hash_4(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 73); }
uint32_t jenkins_hash_5(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 127); }
uint32_t jenkins_hash_6(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 179); }
uint32_t jenkins_hash_7(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 233); }
uint32_t jenkins_hash_8(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 283); }
uint32_t jenkins_hash_9(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 353); }
uint32_t jenkins_hash_10(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 419); }
uint32_t jenkins_hash_11(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 0); }
