// Batched inserts against per-key inserts: for every implementation this
// processor runs, insert_batch over runs of keys must leave the bit array
// and insert_count exactly as insert key by key leaves them, in cache and
// past the size from which the writes are prefetched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/internal/bulk_count.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

// Around the vector widths (8, 16 keys), the prefetch distance (32 cells),
// the block (1024 keys) and several blocks.
const uint32_t RUNS[] = {0, 1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 47, 48, 49, 241, 1023, 1024, 1025, 4097, 9001};

const unsigned char* array_of(const BloomFilter& f) { return f.bits.get(); }
const unsigned char* array_of(const OneMemFilter& f) { return reinterpret_cast<const unsigned char*>(f.words.get()); }
const unsigned char* array_of(const TwinBitFilter& f) { return reinterpret_cast<const unsigned char*>(f.words.get()); }

// The byte of the array where two filters first differ, or -1.
template <class Filter>
long long first_difference(const Filter& a, const Filter& b) {
  const unsigned char* x = array_of(a);
  const unsigned char* y = array_of(b);
  for (uint64_t i = 0; i < a.byte_size(); ++i)
    if (x[i] != y[i]) return static_cast<long long>(i);
  return -1;
}

struct Case {
  uint32_t m, k;
};

// Per case and implementation, a filter filled key by key and one filled by
// runs of batched inserts (the one-call form for the best implementation),
// both starting from the same 100 keys; the runs come one after the other
// from a heap block of exactly their keys, compared after each.
template <class Filter>
void check(const char* what, const std::vector<Case>& cases, uint32_t seed) {
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    for (const bulk::Impl impl : bulk::available()) {
      Filter per_key(c.m, c.k), batched(c.m, c.k);
      for (uint32_t i = 0; i < 100; ++i) {
        unsigned char key[KEY_LEN];
        for (unsigned char& b : key) b = static_cast<unsigned char>(rng());
        per_key.insert(key, KEY_LEN);
        batched.insert(key, KEY_LEN);
      }
      for (const uint32_t count : RUNS) {
        const std::string where = std::string(what) + " " + bulk::name(impl) + " m=" + std::to_string(c.m) +
                                  " k=" + std::to_string(c.k) + " run of " + std::to_string(count);
        std::unique_ptr<unsigned char[]> keys(new unsigned char[std::size_t{count} * KEY_LEN + 1]);
        for (std::size_t i = 0; i < std::size_t{count} * KEY_LEN; ++i) keys[i] = static_cast<unsigned char>(rng());
        for (uint32_t i = 0; i < count; ++i) per_key.insert(keys.get() + std::size_t{i} * KEY_LEN, KEY_LEN);
        if (impl == bulk::best())
          batched.insert_batch(keys.get(), count);
        else
          batched.insert_batch(keys.get(), count, impl);
        ASSERT_EQ(first_difference(per_key, batched), -1) << where;
        ASSERT_EQ(batched.insert_count, per_key.insert_count) << where;
      }
    }
  }
}

// Bits for arrays just past the size from which the writes are prefetched.
uint32_t prefetched_bits() { return static_cast<uint32_t>(8 * bulk::prefetch_past_bytes()) + 64; }

TEST(InsertBatch, BloomFilter) {
  check<BloomFilter>("bf", {{23003, 8}, {1, 3}, {1000, 0}, {100000, MAX_HASHES}, {prefetched_bits(), 6}}, 1);
}

TEST(InsertBatch, OneMemFilter) {
  check<OneMemFilter>("onemem", {{23003, 6}, {0, 3}, {1000, 0}, {100000, MAX_HASHES}, {prefetched_bits(), 6}}, 2);
}

TEST(InsertBatch, TwinBitFilter) {
  check<TwinBitFilter>("twinbit", {{23003, 3}, {0, 2}, {1000, 0}, {100000, MAX_HASHES - 1}, {prefetched_bits(), 3}}, 3);
}

}  // namespace

}  // namespace filter_bench
