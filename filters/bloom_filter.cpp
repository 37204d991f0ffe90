/*
 * Sets k bits for each inserted key in an array of m bit positions, and reports a key as present
 * only when all its k bits are set. Single-key calls pass through with_key_len into templated
 * loops that reduce each hash modulo m and stop a query at the first clear bit. Batch calls
 * shorter than SHORT_BATCH go key by key, and longer ones use the bulk kernels. Counted queries
 * add to query_count and access_count, while the uncounted ones are const and leave both alone.
 */
#include "filters/bloom_filter.h"

#include <utility>

#include "filters/internal/arguments.h"
#include "filters/internal/bloom_layout.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/chunked_insert.h"
#include "filters/internal/fast_mod.h"
#include "filters/internal/key_len_dispatch.h"
#include "filters/internal/seeds.h"
#include "filters/internal/short_batch.h"

namespace filter_bench {

namespace {

// m, once (m, k) is known to fit the layout.
uint32_t checked_m(uint32_t m, uint32_t k) {
  // The constructor and the query loops index hashes[0..k-1], so a larger k would run past the
  // hash objects.
  require_k_at_most("BloomFilter", m, k, MAX_HASHES, "MAX_HASHES, the hash objects a filter holds");
  // Every hash is reduced modulo m, which has no meaning for m = 0.
  require_m_above_zero("BloomFilter", m, k, "leaves no bit position (m >= 1)");
  return m;
}

}  // namespace

// The arguments are checked inside the initializer of bits, so a rejected pair never reaches the
// allocation or the loop over hashes. The magic number is computed from the member
// reduce_divisor_, which must therefore be initialized first.
BloomFilter::BloomFilter(uint32_t m, uint32_t k)
    : bits(make_byte_array(bloom::byte_count(checked_m(m, k)))), m(m), k(k), reduce_divisor_(m),
      reduce_magic_(FastMod::magic_for(reduce_divisor_)) {
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

BloomFilter::BloomFilter(BloomFilter&& other) noexcept : BloomFilter(Empty{}) { *this = std::move(other); }

// Takes the bit array together with the sizes, hash objects and counters that describe it. The
// source is left with k = 0, so its single-key loops make no pass and touch no bits.
BloomFilter& BloomFilter::operator=(BloomFilter&& other) noexcept {
  if (this == &other) return *this;
  bits = std::move(other.bits);
  m = std::exchange(other.m, 0);
  k = std::exchange(other.k, 0);
  insert_count = std::exchange(other.insert_count, 0);
  hashes = std::exchange(other.hashes, {});
  query_count = std::exchange(other.query_count, 0);
  access_count = std::exchange(other.access_count, 0);
  reduce_divisor_ = std::exchange(other.reduce_divisor_, 0);
  reduce_magic_ = std::exchange(other.reduce_magic_, 0);
  return *this;
}

uint64_t BloomFilter::byte_size_for(uint32_t m) { return uint64_t{bloom::byte_count(m)}; }

template <class Len>
[[gnu::flatten]] int BloomFilter::insert_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  // Setting a bit twice changes nothing, so colliding positions and repeated keys are harmless.
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = reduce(hashes[i].hash(key, len));
    bits[bloom::byte_index(p)] |= bloom::bit_mask(p);
  }
  ++insert_count;
  return 1;
}

// Adds one query per call and one access per bit read. With k = 4 and the third bit clear,
// query_count grows by 1 and access_count by 3.
template <class Len>
[[gnu::flatten]] int BloomFilter::query_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = reduce(hashes[i].hash(key, len));
    // Counted before the test, so the clear bit that ends the query is included.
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

// Must derive positions exactly as query_as does, or the two would answer differently for the same
// key.
template <class Len>
[[gnu::flatten]] int BloomFilter::query_uncounted_as(const unsigned char* key, Len len) const {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  for (uint32_t i = 0; i < k; ++i)
    if (bloom::bit_set(bits.get(), reduce(hashes[i].hash(key, len))) == 0) return 0;
  return 1;
}

int BloomFilter::query_uncounted(const unsigned char* key, uint32_t len) const {
  return with_key_len(len, [&](auto n) { return query_uncounted_as(key, n); });
}

uint32_t BloomFilter::query_batch_uncounted_in(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
  if (count < SHORT_BATCH) return query_each_uncounted(*this, keys, count, answers);
  // The kernel receives a bare pointer into seeds, so the local must outlive the call.
  const auto seeds = seeds_of(hashes, k);
  const bool prefetch = bloom::byte_count(m) > bulk::prefetch_past_bytes();
  return bulk::query_bloom(bulk::best(), {bits.get(), m, k, seeds.data()}, keys, count, answers, prefetch).positives;
}

// Yields only the number of positives, with no answer per key. The tally brings the accesses back,
// so the counters are updated once per batch.
uint32_t BloomFilter::count_in(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bulk::Tally tally = bulk::count_bloom(impl, {bits.get(), m, k, seeds.data()}, keys, count);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}

uint32_t BloomFilter::query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers) {
  if (count < SHORT_BATCH) return query_each(*this, keys, count, answers);
  return query_batch_in(keys, count, answers, bulk::best());
}

// Has no short-batch branch, so the impl the caller names is used for any count.
uint32_t BloomFilter::query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bool prefetch = bloom::byte_count(m) > bulk::prefetch_past_bytes();
  const bulk::Tally tally =
      bulk::query_bloom(impl, {bits.get(), m, k, seeds.data()}, keys, count, answers, prefetch);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}

// Rows 0 .. k-1: the positions of hash objects 0 .. k-1.
uint32_t BloomFilter::insert_batch_in(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  if (count < SHORT_BATCH) return insert_each(*this, keys, count);
  using chunked_insert::CHUNK;
  const auto seeds = seeds_of(hashes, k);
  const bool prefetch = bloom::byte_count(m) > bulk::prefetch_past_bytes();
  uint8_t* const cells = bits.get();
  // Works in two passes per chunk: all k rows of positions are computed before the first bit is
  // set, which gives the prefetched bytes time to arrive.
  chunked_insert::run(
      count, k,
      [&](const chunked_insert::Chunk& c) {
        for (uint32_t i = 0; i < k; ++i) {
          // Rows lie CHUNK apart even when the chunk holds fewer keys, so key 5 under hash 2 is at
          // values[2 * CHUNK + 5]. The second pass relies on the same layout.
          uint32_t* const row = c.values + i * CHUNK;
          chunked_insert::hash_row(impl, keys, c, seeds[i], row);
          // Reduces in place: the row of hashes becomes a row of bit positions below m.
          bulk::remainders(impl, row, c.n, m, row);
          if (prefetch)
            for (uint32_t j = 0; j < c.n; ++j) __builtin_prefetch(cells + bloom::byte_index(row[j]), 1);
        }
      },
      [&](const chunked_insert::Chunk& c) {
        // Bits are only ever switched on, so going hash by hash instead of key by key ends in the
        // same array.
        for (uint32_t i = 0; i < k; ++i)
          for (uint32_t j = 0; j < c.n; ++j) {
            const uint32_t p = c.values[i * CHUNK + j];
            cells[bloom::byte_index(p)] |= bloom::bit_mask(p);
          }
      });
  insert_count += count;
  return count;
}

// A misspelt body would leave the batched calls key by key, silently.
static_assert(BloomFilter::has_batch_kernels());

}  // namespace filter_bench
