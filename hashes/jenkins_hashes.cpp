#include "hashes/jenkins_hashes.h"

#include "core/lookup2.h"
#include "core/prime_table.h"

namespace filter_bench {

namespace {

// lookup2 with c starting at the prime of prime_table entry INDEX, taken as
// a constant when the function is compiled.
template <uint32_t INDEX>
uint32_t jenkins_prime_hash(const unsigned char* key, uint32_t len) {
  constexpr uint32_t SEED = prime_table[INDEX];
  return lookup2::hash(key, len, SEED);
}

}  // namespace

uint32_t jenkins_hash_1(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<90>(key, len); }
uint32_t jenkins_hash_2(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<0>(key, len); }
uint32_t jenkins_hash_3(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<10>(key, len); }
uint32_t jenkins_hash_4(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<20>(key, len); }
uint32_t jenkins_hash_5(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<30>(key, len); }
uint32_t jenkins_hash_6(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<40>(key, len); }
uint32_t jenkins_hash_7(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<50>(key, len); }
uint32_t jenkins_hash_8(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<60>(key, len); }
uint32_t jenkins_hash_9(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<70>(key, len); }
uint32_t jenkins_hash_10(const unsigned char* key, uint32_t len) { return jenkins_prime_hash<80>(key, len); }
// Seed 0 is no prime, so no SeededHash object computes this one.
uint32_t jenkins_hash_11(const unsigned char* key, uint32_t len) { return lookup2::hash(key, len, 0); }

}  // namespace filter_bench
