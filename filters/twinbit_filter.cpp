#include "twinbit_filter.h"

#include <type_traits>

namespace {

// Keys of the driver's length take a copy of each operation with the length
// folded into the inlined hash code.
using CommonKeyLen = std::integral_constant<uint32_t, 13>;

}  // namespace

TwinBitFilter::TwinBitFilter(uint32_t m, uint32_t k)
    : words(new uint64_t[twinbit::word_count(m)]()),
      m(m),
      k(k),
      reduce_(twinbit::word_count(m)) {
  for (uint32_t i = 0; i <= k; ++i) hashes[i].initialize(i);
}

template <class Len>
[[gnu::flatten]] int TwinBitFilter::insert_as(const unsigned char* key, Len len) {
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

template <class Len>
[[gnu::flatten]] int TwinBitFilter::query_as(const unsigned char* key, Len len) {
  const uint32_t o = twinbit::offset(hashes[k].hash(key, len));
  ++query_count;
  // Words read, added to access_count on the way out.
  uint32_t reads = 0;
  int answer = 1;
  for (uint32_t i = 0; i < k; ++i) {
    ++reads;
    const uint32_t h = hashes[i].hash(key, len);
    const uint64_t x = words[twinbit::word_index(h, reduce_)];
    const uint32_t p = twinbit::first_bit(h);
    if ((x & twinbit::bit_mask(p)) == 0 || (x & twinbit::bit_mask(twinbit::second_bit(p, o))) == 0) {
      answer = 0;
      break;
    }
  }
  access_count += reads;
  return answer;
}

int TwinBitFilter::insert(const unsigned char* key, uint32_t len) {
  return len == CommonKeyLen::value ? insert_as(key, CommonKeyLen{}) : insert_as(key, len);
}

int TwinBitFilter::query(const unsigned char* key, uint32_t len) {
  return len == CommonKeyLen::value ? query_as(key, CommonKeyLen{}) : query_as(key, len);
}

uint32_t TwinBitFilter::count_members(const unsigned char* keys, uint32_t count) {
  return count_members(keys, count, bulk::best());
}

uint32_t TwinBitFilter::count_members(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  std::array<uint32_t, MAX_HASHES> seeds{};
  for (uint32_t i = 0; i <= k; ++i) seeds[i] = prime_table[hashes[i].prime_index];
  const bulk::Tally tally = bulk::count_twinbit(impl, {words.get(), reduce_.divisor(), k, seeds.data()}, keys, count);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}
