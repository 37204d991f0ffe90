/*
 * Sets and tests pairs of bits in up to k words per key, all pairs of a key spaced by one offset.
 * The offset comes from hashes[k], so k + 1 hash objects are initialized and the bulk paths gather
 * k + 1 seeds. Single keys pass through with_key_len to the _as templates; longer query runs go to
 * kernels, and longer insert runs are computed in chunks before their bits are set. Counted
 * queries also track the words read, which depend on where a key first fails.
 */
#include "filters/twinbit_filter.h"

#include <utility>

#include "filters/internal/arguments.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/chunked_insert.h"
#include "filters/internal/fast_mod.h"
#include "filters/internal/key_len_dispatch.h"
#include "filters/internal/seeds.h"
#include "filters/internal/short_batch.h"
#include "filters/internal/twinbit_layout.h"

namespace filter_bench {

namespace {

// m, once (m, k) is known to fit the layout (any m does).
uint32_t checked_m(uint32_t m, uint32_t k) {
  require_k_at_most("TwinBitFilter", m, k, MAX_HASHES - 1, "hash object k gives the offset and must exist among the MAX_HASHES");
  return m;
}

}  // namespace

// k stops at MAX_HASHES - 1 = 99 because the loop initializes hashes[0 .. k], one entry more than
// there are word hashes. The check sits in the initializer of words, ahead of both the array and
// the loop.
TwinBitFilter::TwinBitFilter(uint32_t m, uint32_t k)
    : words(make_word_array(twinbit::word_count(checked_m(m, k)))),
      m(m),
      k(k),
      reduce_divisor_(twinbit::word_count(m)),
      reduce_magic_(FastMod::magic_for(reduce_divisor_)) {
  for (uint32_t i = 0; i <= k; ++i) hashes[i].initialize(i);
}

TwinBitFilter::TwinBitFilter(TwinBitFilter&& other) noexcept : TwinBitFilter(Empty{}) { *this = std::move(other); }

// k = 0 in other keeps its later per-key calls off the array it gave away: their loops over k do
// not run, and hashes[0], reset to prime index 0, can still be hashed for the offset.
TwinBitFilter& TwinBitFilter::operator=(TwinBitFilter&& other) noexcept {
  if (this == &other) return *this;
  words = std::move(other.words);
  m = std::exchange(other.m, 0);
  k = std::exchange(other.k, 0);
  insert_count = std::exchange(other.insert_count, 0);
  query_count = std::exchange(other.query_count, 0);
  access_count = std::exchange(other.access_count, 0);
  hashes = std::exchange(other.hashes, {});
  reduce_divisor_ = std::exchange(other.reduce_divisor_, 0);
  reduce_magic_ = std::exchange(other.reduce_magic_, 0);
  return *this;
}

uint64_t TwinBitFilter::byte_size_for(uint32_t m) { return uint64_t{twinbit::word_count(m)} * sizeof(uint64_t); }

template <class Len>
[[gnu::flatten]] int TwinBitFilter::insert_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  const uint32_t o = twinbit::offset(hashes[k].hash(key, len));
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t h = hashes[i].hash(key, len);
    const uint32_t p = twinbit::first_bit(h);
    // h yields both the word and the first bit, and the offset wraps inside the word. With p = 60
    // and o = 10, q = 70 % 64 = 6, so bits 60 and 6 are set.
    words[twinbit::word_index(h, reduce)] |= twinbit::bit_mask(p) | twinbit::bit_mask(twinbit::second_bit(p, o));
  }
  ++insert_count;
  return 1;
}

template <class Len>
[[gnu::flatten]] int TwinBitFilter::query_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  const uint32_t o = twinbit::offset(hashes[k].hash(key, len));
  ++query_count;
  // Words read, added to access_count on the way out.
  uint32_t reads = 0;
  int answer = 1;
  for (uint32_t i = 0; i < k; ++i) {
    // Counted before the test, so the failing word is included: a key that fails at its second
    // word adds 2 to access_count.
    ++reads;
    const uint32_t h = hashes[i].hash(key, len);
    const uint64_t x = words[twinbit::word_index(h, reduce)];
    if (twinbit::both_set(x, twinbit::first_bit(h), o) == 0) {
      // Leaves by break, not return, so that access_count still receives reads.
      answer = 0;
      break;
    }
  }
  access_count += reads;
  return answer;
}

int TwinBitFilter::insert(const unsigned char* key, uint32_t len) {
  return with_key_len(len, [&](auto n) { return insert_as(key, n); });
}

int TwinBitFilter::query(const unsigned char* key, uint32_t len) {
  return with_key_len(len, [&](auto n) { return query_as(key, n); });
}

template <class Len>
[[gnu::flatten]] int TwinBitFilter::query_uncounted_as(const unsigned char* key, Len len) const {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  const uint32_t o = twinbit::offset(hashes[k].hash(key, len));
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t h = hashes[i].hash(key, len);
    if (twinbit::both_set(words[twinbit::word_index(h, reduce)], twinbit::first_bit(h), o) == 0) return 0;
  }
  return 1;
}

int TwinBitFilter::query_uncounted(const unsigned char* key, uint32_t len) const {
  return with_key_len(len, [&](auto n) { return query_uncounted_as(key, n); });
}

uint32_t TwinBitFilter::query_batch_uncounted_in(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
  if (count < SHORT_BATCH) return query_each_uncounted(*this, keys, count, answers);
  // Entries 0 .. k-1 seed the word hashes, entry k the offset hash.
  const auto seeds = seeds_of(hashes, k + 1);
  const bool prefetch = std::size_t{reduce_divisor_} * sizeof(uint64_t) > bulk::prefetch_past_bytes();
  return bulk::query_twinbit(bulk::best(), {words.get(), reduce_divisor_, k, seeds.data()}, keys, count, answers,
                             prefetch)
      .positives;
}

uint32_t TwinBitFilter::count_in(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k + 1);
  const bulk::Tally tally = bulk::count_twinbit(impl, {words.get(), reduce_divisor_, k, seeds.data()}, keys, count);
  query_count += count;
  // For k >= 1 a key reads from 1 to k words, so the total cannot be had from count and k; the
  // tally supplies it.
  access_count += tally.accesses;
  return tally.positives;
}

uint32_t TwinBitFilter::query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers) {
  // Short runs leave both counters to query; the overload below adds to them after its kernel
  // call.
  if (count < SHORT_BATCH) return query_each(*this, keys, count, answers);
  return query_batch_in(keys, count, answers, bulk::best());
}

uint32_t TwinBitFilter::query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k + 1);
  const bool prefetch = std::size_t{reduce_divisor_} * sizeof(uint64_t) > bulk::prefetch_past_bytes();
  const bulk::Tally tally = bulk::query_twinbit(impl, {words.get(), reduce_divisor_, k, seeds.data()}, keys, count,
                                                answers, prefetch);
  query_count += count;
  access_count += tally.accesses;
  return tally.positives;
}

// Rows 0 .. k-1: the values of word hash objects 0 .. k-1; rows k .. 2k-1
// their words; row 2k the offset hash.
uint32_t TwinBitFilter::insert_batch_in(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  if (count < SHORT_BATCH) return insert_each(*this, keys, count);
  using chunked_insert::CHUNK;
  const auto seeds = seeds_of(hashes, k + 1);
  const uint32_t word_total = twinbit::word_count(m);
  const bool prefetch = std::size_t{word_total} * sizeof(uint64_t) > bulk::prefetch_past_bytes();
  uint64_t* const cells = words.get();
  // With k = 3 the 7 rows are hash values in 0 to 2, words in 3 to 5 and the offset hash in 6.
  // Values and words need separate rows because the bit number comes from the unreduced value.
  chunked_insert::run(
      count, 2 * k + 1,
      [&](const chunked_insert::Chunk& c) {
        for (uint32_t i = 0; i < k; ++i) {
          uint32_t* const value = c.values + i * CHUNK;
          uint32_t* const word = c.values + (k + i) * CHUNK;
          chunked_insert::hash_row(impl, keys, c, seeds[i], value);
          bulk::remainders(impl, value, c.n, word_total, word);
          if (prefetch)
            for (uint32_t j = 0; j < c.n; ++j) __builtin_prefetch(cells + word[j], 1);
        }
        chunked_insert::hash_row(impl, keys, c, seeds[k], c.values + 2 * k * CHUNK);
      },
      [&](const chunked_insert::Chunk& c) {
        for (uint32_t j = 0; j < c.n; ++j) {
          // One offset serves all k pairs of the key, as in insert_as: a value of 62 gives 62 % 63
          // + 1 = 63, and 63 gives 1.
          const uint32_t o = twinbit::offset(c.values[2 * k * CHUNK + j]);
          for (uint32_t i = 0; i < k; ++i) {
            const uint32_t p = twinbit::first_bit(c.values[i * CHUNK + j]);
            cells[c.values[(k + i) * CHUNK + j]] |= twinbit::bit_mask(p) | twinbit::bit_mask(twinbit::second_bit(p, o));
          }
        }
      });
  // Counts keys, not bits changed, so a key repeated in the batch counts again.
  insert_count += count;
  return count;
}

// A misspelt body would leave the batched calls key by key, silently.
static_assert(TwinBitFilter::has_batch_kernels());

}  // namespace filter_bench
