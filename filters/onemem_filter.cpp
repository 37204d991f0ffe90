#include "onemem_filter.h"

#include <type_traits>

namespace {

// Keys of the driver's length take a copy of each operation with the length
// folded into the inlined hash code.
using CommonKeyLen = std::integral_constant<uint32_t, 13>;

}  // namespace

OneMemFilter::OneMemFilter(uint32_t m, uint32_t k)
    : words(new uint64_t[onemem::word_count(m)]()),
      m(m),
      k(k),
      reduce_(onemem::word_count(m)) {
  selector.initialize(onemem::SELECTOR_PRIME_INDEX);
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

template <class Len>
[[gnu::flatten]] int OneMemFilter::insert_as(const unsigned char* key, Len len) {
  uint64_t& word = words[onemem::word_index(selector.hash(key, len), reduce_)];
  uint64_t x = word;
  for (uint32_t i = 0; i < k; ++i) x |= onemem::bit_mask(onemem::bit_number(hashes[i].hash(key, len)));
  word = x;
  ++insert_count;
  return 1;
}

template <class Len>
[[gnu::flatten]] int OneMemFilter::query_as(const unsigned char* key, Len len) {
  const uint64_t x = words[onemem::word_index(selector.hash(key, len), reduce_)];
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    if ((x & onemem::bit_mask(onemem::bit_number(hashes[i].hash(key, len)))) == 0) return 0;
  }
  return 1;
}

int OneMemFilter::insert(const unsigned char* key, uint32_t len) {
  return len == CommonKeyLen::value ? insert_as(key, CommonKeyLen{}) : insert_as(key, len);
}

int OneMemFilter::query(const unsigned char* key, uint32_t len) {
  return len == CommonKeyLen::value ? query_as(key, CommonKeyLen{}) : query_as(key, len);
}

uint32_t OneMemFilter::count_members(const unsigned char* keys, uint32_t count) {
  return count_members(keys, count, bulk::best());
}

uint32_t OneMemFilter::count_members(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  std::array<uint32_t, MAX_HASHES> seeds{};
  for (uint32_t i = 0; i < k; ++i) seeds[i] = prime_table[hashes[i].prime_index];
  const bulk::OneMemArgs args{words.get(), reduce_.divisor(), k, prime_table[selector.prime_index], seeds.data()};
  const bulk::Tally tally = bulk::count_onemem(impl, args, keys, count);
  query_count += count;
  return tally.positives;
}
