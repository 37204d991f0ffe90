#include "bloom_filter.h"

BloomFilter::BloomFilter(uint32_t m, uint32_t k)
    : bits(new uint8_t[bloom::byte_count(m)]()), m(m), k(k), reduce_(m) {
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

int BloomFilter::insert(const unsigned char* key, uint32_t len) {
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = position_of(i, key, len);
    bits[bloom::byte_index(p)] |= bloom::bit_mask(p);
  }
  ++insert_count;
  return 1;
}

int BloomFilter::query(const unsigned char* key, uint32_t len) {
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = position_of(i, key, len);
    ++access_count;
    if ((bits[bloom::byte_index(p)] & bloom::bit_mask(p)) == 0) return 0;
  }
  return 1;
}
