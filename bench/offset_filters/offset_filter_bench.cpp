// Query speed of the offset-window filters: m = 1,000,003, k = 8, w = 57, over
// keys that were stored and keys that were not. The "loads" counter is the
// number of 8-byte window reads per query (one per hash function evaluated).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "offset_filters/offset_filter.h"

namespace filter_bench {

namespace {

constexpr uint32_t LEN = 13;
constexpr uint32_t M = 1'000'003, K = 8, W = 57;
using Key = std::array<unsigned char, LEN>;

std::vector<Key> random_keys(std::size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Key> keys(count);
  for (Key& key : keys)
    for (unsigned char& b : key) b = static_cast<unsigned char>(rng());
  return keys;
}

// range(0): number of keys stored; range(1): 1 to query stored keys, 0 for
// keys never stored.
template <class Filter>
void BM_Query(benchmark::State& state) {
  const auto stored = static_cast<std::size_t>(state.range(0));
  const std::vector<Key> keys = random_keys(stored, 1);
  const std::vector<Key> others = random_keys(stored, 2);
  Filter f(M, K, W);
  std::mt19937 rng(3);
  for (const Key& key : keys) f.insert(key.data(), LEN, 1 + rng() % (W - 1));  // 1 .. 56: valid for both
  const std::vector<Key>& probe = state.range(1) ? keys : others;

  const uint32_t accesses_before = f.access_count;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.query(probe[i].data(), LEN));
    if (++i == probe.size()) i = 0;
  }
  state.counters["loads"] = benchmark::Counter(static_cast<double>(f.access_count - accesses_before),
                                               benchmark::Counter::kAvgIterations);
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "stored"});
  for (const int64_t n : {10'000, 100'000})
    for (const int64_t stored : {1, 0}) b->Args({n, stored});
}

BENCHMARK(BM_Query<ZeroBasedOffsetFilter>)->Apply(shapes);
BENCHMARK(BM_Query<OneBasedOffsetFilter>)->Apply(shapes);

}  // namespace

}  // namespace filter_bench
