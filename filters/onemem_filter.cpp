/*
 * Sets and tests a key's bits inside one word, key by key or in batches. insert and query fix the
 * key length type through with_key_len and leave the work to the _as templates; the _in methods
 * hand the array, word count and seeds to bulk kernels, or send short query and insert runs back
 * through the per-key calls. Both routes must agree on the onemem layout and the seeds, or keys
 * inserted by one would be missed by the other.
 */
#include "filters/onemem_filter.h"

#include <utility>

#include "filters/internal/arguments.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/chunked_insert.h"
#include "filters/internal/fast_mod.h"
#include "filters/internal/key_len_dispatch.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/seeds.h"
#include "filters/internal/short_batch.h"

namespace filter_bench {

namespace {

// m, once (m, k) is known to fit the layout (any m does).
uint32_t checked_m(uint32_t m, uint32_t k) {
  require_k_at_most("OneMemFilter", m, k, MAX_HASHES, "MAX_HASHES, the bit hash objects a filter holds");
  return m;
}

}  // namespace

// words is declared ahead of m and k, so the check in its initializer comes before the array is
// made and before hashes is filled. reduce_divisor_ must stay declared before reduce_magic_, which
// is computed from it. m = 128 gives 128 / 64 + 1 = 3 words.
OneMemFilter::OneMemFilter(uint32_t m, uint32_t k)
    : words(make_word_array(onemem::word_count(checked_m(m, k)))),
      m(m),
      k(k),
      reduce_divisor_(onemem::word_count(m)),
      reduce_magic_(FastMod::magic_for(reduce_divisor_)) {
  selector.initialize(onemem::SELECTOR_PRIME_INDEX);
  for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
}

OneMemFilter::OneMemFilter(OneMemFilter&& other) noexcept : OneMemFilter(Empty{}) { *this = std::move(other); }

// Takes the array and zeroes what describes it in other. A new member has to be moved here too,
// since the move constructor relies on this body.
OneMemFilter& OneMemFilter::operator=(OneMemFilter&& other) noexcept {
  if (this == &other) return *this;
  query_count = std::exchange(other.query_count, 0);
  words = std::move(other.words);
  m = std::exchange(other.m, 0);
  k = std::exchange(other.k, 0);
  insert_count = std::exchange(other.insert_count, 0);
  hashes = std::exchange(other.hashes, {});
  selector = std::exchange(other.selector, {});
  reduce_divisor_ = std::exchange(other.reduce_divisor_, 0);
  reduce_magic_ = std::exchange(other.reduce_magic_, 0);
  return *this;
}

uint64_t OneMemFilter::byte_size_for(uint32_t m) { return uint64_t{onemem::word_count(m)} * sizeof(uint64_t); }

template <class Len>
[[gnu::flatten]] int OneMemFilter::insert_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  uint64_t& word = words[onemem::word_index(selector.hash(key, len), reduce)];
  uint64_t x = word;
  // Two hash objects may pick the same bit, so a key can set fewer than k. A hash value of 69
  // gives bit number 5, mask 2^63 >> 5 = 2^58.
  for (uint32_t i = 0; i < k; ++i) x |= onemem::bit_mask(onemem::bit_number(hashes[i].hash(key, len)));
  word = x;
  ++insert_count;
  return 1;
}

template <class Len>
[[gnu::flatten]] int OneMemFilter::query_as(const unsigned char* key, Len len) {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  const uint64_t x = words[onemem::word_index(selector.hash(key, len), reduce)];
  ++query_count;
  for (uint32_t i = 0; i < k; ++i) {
    if (onemem::bit_set(x, onemem::bit_number(hashes[i].hash(key, len))) == 0) return 0;
  }
  return 1;
}

namespace {

// A call of a moved-from filter: counted, answered 1. Out of line and cold,
// so that the test for it is all the normal calls carry.
[[gnu::cold, gnu::noinline]] int count_and_answer_one(uint32_t& counter) {
  ++counter;
  return 1;
}

}  // namespace

// Even at k = 0 a key's word is read (and written back by insert): a
// moved-from filter, which has no word, answers without that access.
int OneMemFilter::insert(const unsigned char* key, uint32_t len) {
  // The divisor is 0 by then and FastMod yields 0 for it, so without this test insert_as would
  // access words[0] through a null pointer.
  if (words == nullptr) [[unlikely]] return count_and_answer_one(insert_count);
  return with_key_len(len, [&](auto n) { return insert_as(key, n); });
}

int OneMemFilter::query(const unsigned char* key, uint32_t len) {
  if (words == nullptr) [[unlikely]] return count_and_answer_one(query_count);
  return with_key_len(len, [&](auto n) { return query_as(key, n); });
}

// Repeats the test of query_as without the count; the two must change together, or counted and
// uncounted answers would differ.
template <class Len>
[[gnu::flatten]] int OneMemFilter::query_uncounted_as(const unsigned char* key, Len len) const {
  const FastMod reduce(reduce_divisor_, reduce_magic_);
  const uint64_t x = words[onemem::word_index(selector.hash(key, len), reduce)];
  for (uint32_t i = 0; i < k; ++i)
    if (onemem::bit_set(x, onemem::bit_number(hashes[i].hash(key, len))) == 0) return 0;
  return 1;
}

// A moved-from filter answers 1, reading no word, as query does.
int OneMemFilter::query_uncounted(const unsigned char* key, uint32_t len) const {
  if (words == nullptr) [[unlikely]] return 1;
  return with_key_len(len, [&](auto n) { return query_uncounted_as(key, n); });
}

uint32_t OneMemFilter::query_batch_uncounted_in(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
  if (count < SHORT_BATCH) return query_each_uncounted(*this, keys, count, answers);
  const auto seeds = seeds_of(hashes, k);
  // args points into seeds, so the local array has to live until the kernel returns.
  const bulk::OneMemArgs args{words.get(), reduce_divisor_, k, selector.seed(), seeds.data()};
  const bool prefetch = std::size_t{reduce_divisor_} * sizeof(uint64_t) > bulk::prefetch_past_bytes();
  return bulk::query_onemem(bulk::best(), args, keys, count, answers, prefetch).positives;
}

uint32_t OneMemFilter::count_in(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bulk::OneMemArgs args{words.get(), reduce_divisor_, k, selector.seed(), seeds.data()};
  const bulk::Tally tally = bulk::count_onemem(impl, args, keys, count);
  // args carries no counter, so the whole run is added here.
  query_count += count;
  return tally.positives;
}

uint32_t OneMemFilter::query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers) {
  // query advances query_count itself for these keys; adding count here as well would count them
  // twice.
  if (count < SHORT_BATCH) return query_each(*this, keys, count, answers);
  return query_batch_in(keys, count, answers, bulk::best());
}

uint32_t OneMemFilter::query_batch_in(const unsigned char* keys, uint32_t count, uint8_t* answers, bulk::Impl impl) {
  const auto seeds = seeds_of(hashes, k);
  const bulk::OneMemArgs args{words.get(), reduce_divisor_, k, selector.seed(), seeds.data()};
  const bool prefetch = std::size_t{reduce_divisor_} * sizeof(uint64_t) > bulk::prefetch_past_bytes();
  const bulk::Tally tally = bulk::query_onemem(impl, args, keys, count, answers, prefetch);
  query_count += count;
  return tally.positives;
}

// Row 0: the word of the selector; rows 1 .. k: the values of bit hash
// objects 0 .. k-1.
uint32_t OneMemFilter::insert_batch_in(const unsigned char* keys, uint32_t count, bulk::Impl impl) {
  if (count < SHORT_BATCH) return insert_each(*this, keys, count);
  using chunked_insert::CHUNK;
  const auto seeds = seeds_of(hashes, k);
  const uint32_t word_total = onemem::word_count(m);
  const bool prefetch = std::size_t{word_total} * sizeof(uint64_t) > bulk::prefetch_past_bytes();
  uint64_t* const cells = words.get();
  // c.values holds k + 1 rows spaced CHUNK apart: row i has key j at i * CHUNK + j. The first
  // lambda fills the rows, the second sets bits from them.
  chunked_insert::run(
      count, k + 1,
      [&](const chunked_insert::Chunk& c) {
        uint32_t* const word = c.values;
        chunked_insert::hash_row(impl, keys, c, selector.seed(), word);
        bulk::remainders(impl, word, c.n, word_total, word);
        // Asked for before the k bit rows are hashed, so the words can arrive during that work.
        if (prefetch)
          for (uint32_t j = 0; j < c.n; ++j) __builtin_prefetch(cells + word[j], 1);
        for (uint32_t i = 0; i < k; ++i) chunked_insert::hash_row(impl, keys, c, seeds[i], c.values + (i + 1) * CHUNK);
      },
      [&](const chunked_insert::Chunk& c) {
        for (uint32_t j = 0; j < c.n; ++j) {
          uint64_t x = 0;
          for (uint32_t i = 1; i <= k; ++i) x |= onemem::bit_mask(onemem::bit_number(c.values[i * CHUNK + j]));
          // One write per key, with its mask complete. The cell is read afresh each time, which
          // keeps the bits of an earlier key that chose the same word.
          cells[c.values[j]] |= x;
        }
      });
  insert_count += count;
  return count;
}

// A misspelt body would leave the batched calls key by key, silently.
static_assert(OneMemFilter::has_batch_kernels());

}  // namespace filter_bench
