// The bulk counts and batched queries of the three filters on fuzzer-chosen
// filters and keys: count_members and query_batch with every implementation
// the processor runs must give the answers and the counters of calling query
// key by key, reading only the range (each range sits in a heap buffer of its
// exact size).
//
// Input: the filter class, m, k, the number of keys inserted and counted,
// then key bytes; keys past the bytes given come from a generator seeded by
// the input, so short inputs still fill several blocks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/bulk_impl.h"
#include "filters/onemem_filter.h"
#include "filters/seeded_hash.h"
#include "filters/twinbit_filter.h"

using filter_bench::BloomFilter;
using filter_bench::KEY_LEN;
using filter_bench::MAX_HASHES;
using filter_bench::OneMemFilter;
using filter_bench::TwinBitFilter;
namespace bulk = filter_bench::bulk;

namespace {

uint64_t splitmix64(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<uint32_t> counters(const BloomFilter& f) { return {f.query_count, f.access_count, f.insert_count}; }
std::vector<uint32_t> counters(const OneMemFilter& f) { return {f.query_count, f.insert_count}; }
std::vector<uint32_t> counters(const TwinBitFilter& f) { return {f.query_count, f.access_count, f.insert_count}; }

template <class Filter>
Filter filled(uint32_t m, uint32_t k, const std::vector<unsigned char>& keys, uint32_t inserted) {
  Filter f(m, k);
  for (uint32_t i = 0; i < inserted; ++i) f.insert(keys.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
  return f;
}

// The per-key answers twice (once for the count, once for the batch), then
// each implementation on a filter of its own.
template <class Filter>
void check(uint32_t m, uint32_t k, const std::vector<unsigned char>& keys, uint32_t inserted, uint32_t first,
           uint32_t count) {
  std::unique_ptr<unsigned char[]> range(new unsigned char[std::size_t{count} * KEY_LEN + (count == 0 ? 1 : 0)]);
  if (count > 0) std::memcpy(range.get(), keys.data() + std::size_t{first} * KEY_LEN, std::size_t{count} * KEY_LEN);
  Filter per_key = filled<Filter>(m, k, keys, inserted);
  uint32_t expected = 0;
  for (uint32_t i = 0; i < count; ++i) expected += per_key.query(range.get() + std::size_t{i} * KEY_LEN, KEY_LEN) == 1;
  std::vector<uint8_t> answers(count + 1);
  for (uint32_t i = 0; i < count; ++i)
    answers[i] = static_cast<uint8_t>(per_key.query(range.get() + std::size_t{i} * KEY_LEN, KEY_LEN));
  for (const bulk::Impl impl : bulk::available()) {
    Filter bulk_filter = filled<Filter>(m, k, keys, inserted);
    if (bulk_filter.count_members(range.get(), count, impl) != expected) std::abort();
    // The batched query on the same filter: its answers, and the counters
    // of the second round of per-key queries.
    std::vector<uint8_t> got(count + 1, 0xA5);
    if (bulk_filter.query_batch(range.get(), count, got.data(), impl) != expected) std::abort();
    if (!std::equal(answers.begin(), answers.begin() + count, got.begin()) || got[count] != 0xA5) std::abort();
    if (counters(bulk_filter) != counters(per_key)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t kind = in.ConsumeIntegralInRange<uint32_t>(0, 2);
  const uint32_t min_m = kind == 0 ? 1 : 0;  // a Bloom filter needs a bit position
  const uint32_t m = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(min_m, 300)
                                      : in.ConsumeIntegralInRange<uint32_t>(min_m, 100000);
  const uint32_t max_k = kind == 2 ? MAX_HASHES - 1 : MAX_HASHES;
  const uint32_t k = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 12)
                                      : in.ConsumeIntegralInRange<uint32_t>(0, max_k);
  const uint32_t inserted = in.ConsumeIntegralInRange<uint32_t>(0, 3000);
  // Mostly short ranges (fast runs), now and then ranges over several blocks.
  const uint32_t count = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 100)
                                          : in.ConsumeIntegralInRange<uint32_t>(0, 9000);
  uint64_t seed = in.ConsumeIntegral<uint64_t>();

  // Keys 0 .. inserted + count - 1: the fuzzer's bytes first, then generated.
  const uint32_t total = inserted + count;
  std::vector<unsigned char> keys = in.ConsumeBytes<unsigned char>(std::size_t{total} * KEY_LEN);
  const std::size_t given = keys.size();
  keys.resize(std::size_t{total} * KEY_LEN);
  for (std::size_t i = given; i < keys.size(); ++i) keys[i] = static_cast<unsigned char>(splitmix64(seed));

  // Count over the inserted keys and the others, overlapping when the fuzzer
  // asks: the range starts anywhere in the key set.
  const uint32_t first = total == count ? 0 : static_cast<uint32_t>(seed % (total - count + 1));
  switch (kind) {
    case 0: check<BloomFilter>(m, k, keys, inserted, first, count); break;
    case 1: check<OneMemFilter>(m, k, keys, inserted, first, count); break;
    default: check<TwinBitFilter>(m, k, keys, inserted, first, count); break;
  }
  return 0;
}
