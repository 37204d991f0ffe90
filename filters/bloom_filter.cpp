#include "bloom_filter.h"

#include <type_traits>

namespace {

// Keys of the driver's length take a copy of each operation with the length
// folded into the inlined hash code.
using CommonKeyLen = std::integral_constant<uint32_t, 13>;

}  // namespace

BloomFilter::BloomFilter(uint32_t m, uint32_t k)
    : bits(new uint8_t[bloom::byte_count(m)]()), m(m), k(k), reduce_(m) {
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

template <class Len>
[[gnu::flatten]] int BloomFilter::insert_as(const unsigned char* key, Len len) {
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = reduce_(hashes[i].hash(key, len));
    bits[bloom::byte_index(p)] |= bloom::bit_mask(p);
  }
  ++insert_count;
  return 1;
}

template <class Len>
[[gnu::flatten]] int BloomFilter::query_as(const unsigned char* key, Len len) {
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = reduce_(hashes[i].hash(key, len));
    ++access_count;
    if ((bits[bloom::byte_index(p)] & bloom::bit_mask(p)) == 0) return 0;
  }
  return 1;
}

int BloomFilter::insert(const unsigned char* key, uint32_t len) {
  return len == CommonKeyLen::value ? insert_as(key, CommonKeyLen{}) : insert_as(key, len);
}

int BloomFilter::query(const unsigned char* key, uint32_t len) {
  return len == CommonKeyLen::value ? query_as(key, CommonKeyLen{}) : query_as(key, len);
}

uint32_t BloomFilter::count_members(const unsigned char* keys, uint32_t count) {
  return count_members(keys, count, bulk::best());
}

uint32_t BloomFilter::count_members(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  std::array<uint32_t, MAX_HASHES> seeds{};
  for (uint32_t i = 0; i < k; ++i) seeds[i] = prime_table[hashes[i].prime_index];
  const bulk::Tally tally = bulk::count_bloom(impl, {bits.get(), m, k, seeds.data()}, keys, count);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}
