#include "filters/bloom_filter.h"

#include <vector>

#include "filters/internal/arguments.h"
#include "filters/internal/bloom_layout.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/fast_mod.h"
#include "filters/internal/insert_batch.h"
#include "filters/internal/key_len_dispatch.h"
#include "filters/internal/seeds.h"
#include "filters/internal/short_batch.h"

namespace filter_bench {

namespace {

// m, once (m, k) is known to fit the layout.
uint32_t checked_m(uint32_t m, uint32_t k) {
  require_k_at_most("BloomFilter", m, k, MAX_HASHES, "MAX_HASHES, the hash objects a filter holds");
  require_m_above_zero("BloomFilter", m, k, "leaves no bit position (m >= 1)");
  return m;
}

}  // namespace

BloomFilter::BloomFilter(uint32_t m, uint32_t k)
    : bits(make_byte_array(bloom::byte_count(checked_m(m, k)))), m(m), k(k), reduce_divisor_(m),
      reduce_magic_(FastMod::magic_for(reduce_divisor_)) {
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

uint64_t BloomFilter::byte_size_for(uint32_t m) { return uint64_t{bloom::byte_count(m)}; }

template <class Len>
[[gnu::flatten]] int BloomFilter::insert_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = reduce(hashes[i].hash(key, len));
    bits[bloom::byte_index(p)] |= bloom::bit_mask(p);
  }
  ++insert_count;
  return 1;
}

template <class Len>
[[gnu::flatten]] int BloomFilter::query_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = reduce(hashes[i].hash(key, len));
    ++access_count;
    if (bloom::bit_set(bits.get(), p) == 0) return 0;
  }
  return 1;
}

int BloomFilter::insert(const unsigned char* key, uint32_t len) {
  return with_key_len(len, [&](auto n) { return insert_as(key, n); });
}

int BloomFilter::query(const unsigned char* key, uint32_t len) {
  return with_key_len(len, [&](auto n) { return query_as(key, n); });
}

uint32_t BloomFilter::count_members(const unsigned char* keys, uint32_t count) {
  return count_members(keys, count, bulk::best());
}

uint32_t BloomFilter::count_members(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bulk::Tally tally = bulk::count_bloom(impl, {bits.get(), m, k, seeds.data()}, keys, count);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}

uint32_t BloomFilter::query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers) {
  if (count < SHORT_BATCH) return query_each(*this, keys, count, answers);
  return query_batch(keys, count, answers, bulk::best());
}

uint32_t BloomFilter::query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bool prefetch = bloom::byte_count(m) > bulk::prefetch_past_bytes();
  const bulk::Tally tally =
      bulk::query_bloom(impl, {bits.get(), m, k, seeds.data()}, keys, count, answers, prefetch);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}

void BloomFilter::insert_batch(const unsigned char* keys, uint32_t count) {
  insert_batch(keys, count, bulk::best());
}

void BloomFilter::insert_batch(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bool prefetch = bloom::byte_count(m) > bulk::prefetch_past_bytes();
  const uint32_t rows = k == 0 ? 1 : k;
  std::vector<uint32_t> p(std::size_t{rows} * INSERT_BLOCK), index(p.size());
  std::vector<uint8_t> bit(p.size());
  for (uint32_t start = 0; start < count; start += INSERT_BLOCK) {
    const uint32_t n = count - start < INSERT_BLOCK ? count - start : INSERT_BLOCK;
    const unsigned char* block = keys + std::size_t{start} * KEY_LEN;
    for (uint32_t i = 0; i < k; ++i) {
      uint32_t* row = p.data() + std::size_t{i} * n;
      bulk::hash_keys(impl, block, n, seeds[i], row);
      bulk::remainders(impl, row, n, m, row);
    }
    for (uint32_t r = 0; r < n * k; ++r) {
      index[r] = bloom::byte_index(p[r]);
      bit[r] = bloom::bit_mask(p[r]);
    }
    or_cells(bits.get(), index.data(), bit.data(), n * k, prefetch);
  }
  insert_count += count;
}

}  // namespace filter_bench
