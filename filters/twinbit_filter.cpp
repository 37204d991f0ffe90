#include "twinbit_filter.h"

TwinBitFilter::TwinBitFilter(uint32_t m, uint32_t k)
    : words(new uint64_t[twinbit::word_count(m)]()),
      m(m),
      k(k),
      reduce_(twinbit::word_count(m)) {
  for (uint32_t i = 0; i <= k; ++i) hashes[i].initialize(i);
}

int TwinBitFilter::insert(const unsigned char* key, uint32_t len) {
  const uint32_t o = twinbit::offset(hashes[k].hash(key, len));
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t h = hashes[i].hash(key, len);
    const uint32_t p = twinbit::first_bit(h);
    words[twinbit::word_index(h, reduce_)] |=
        twinbit::bit_mask(p) | twinbit::bit_mask(twinbit::second_bit(p, o));
  }
  ++insert_count;
  return 1;
}

int TwinBitFilter::query(const unsigned char* key, uint32_t len) {
  const uint32_t o = twinbit::offset(hashes[k].hash(key, len));
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    ++access_count;
    const uint32_t h = hashes[i].hash(key, len);
    const uint64_t x = words[twinbit::word_index(h, reduce_)];
    const uint32_t p = twinbit::first_bit(h);
    if ((x & twinbit::bit_mask(p)) == 0) return 0;
    if ((x & twinbit::bit_mask(twinbit::second_bit(p, o))) == 0) return 0;
  }
  return 1;
}
