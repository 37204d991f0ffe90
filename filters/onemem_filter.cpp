#include "onemem_filter.h"

OneMemFilter::OneMemFilter(uint32_t m, uint32_t k)
    : words(new uint64_t[onemem::word_count(m)]()),
      m(m),
      k(k),
      reduce_(onemem::word_count(m)) {
  selector.initialize(onemem::SELECTOR_PRIME_INDEX);
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

int OneMemFilter::insert(const unsigned char* key, uint32_t len) {
  uint64_t* word = word_of(key, len);
  uint64_t x = *word;
  for (uint32_t i = 0; i < k; ++i) x |= mask_of(i, key, len);
  *word = x;
  ++insert_count;
  return 1;
}

int OneMemFilter::query(const unsigned char* key, uint32_t len) {
  const uint64_t x = *word_of(key, len);
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    if ((x & mask_of(i, key, len)) == 0) return 0;
  }
  return 1;
}
