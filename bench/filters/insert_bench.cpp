// Building the filters: per-key insert against insert_batch, in cache and
// past it (m = 2^B bits for B in 20, 26, 30), each iteration inserting the
// next million keys of a pool of 4 million flow keys into one filter per
// benchmark. items_per_second counts keys.
//
// Run: insert_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

// POOL must stay a multiple of PER_ITERATION: the start index then runs 0, 1000000, 2000000,
// 3000000 and back to 0, and no batch reads past the pool's end.
constexpr uint32_t POOL = 4000000;
constexpr uint32_t PER_ITERATION = 1000000;

// Built on the first call and shared by the benchmarks after that. BM_insert calls it ahead of its
// timing loop, so key generation is not measured.
const std::vector<unsigned char>& pool() {
  static const std::vector<unsigned char> keys = [] {
    std::vector<unsigned char> out(std::size_t{POOL} * KEY_LEN);
    const keygen::FlowKeys make(keygen::DEFAULT_SEED);
    for (uint32_t i = 0; i < POOL; ++i) {
      const keygen::FlowKey key = make(i);
      std::copy(key.begin(), key.end(), out.begin() + std::ptrdiff_t{i} * KEY_LEN);
    }
    return out;
  }();
  return keys;
}

// BATCHED is settled at compile time, so the timed loop carries no test for it and both forms
// insert the same keys in the same order.
template <class Filter, bool BATCHED>
void BM_insert(benchmark::State& state, uint32_t k) {
  // The exponent must stay below 32: 2^32 would be cut to 0 by the cast.
  const auto m = static_cast<uint32_t>(uint64_t{1} << state.range(0));
  // One filter lives through all iterations of a run, so it keeps filling, and from the fifth
  // iteration on the keys are repeats.
  Filter filter(m, k);
  const unsigned char* keys = pool().data();
  uint32_t at = 0;
  for (auto _ : state) {
    const unsigned char* first = keys + std::size_t{at} * KEY_LEN;
    if constexpr (BATCHED) {
      benchmark::DoNotOptimize(filter.insert_batch(first, PER_ITERATION));
    } else {
      for (uint32_t i = 0; i < PER_ITERATION; ++i)
        benchmark::DoNotOptimize(filter.insert(first + std::size_t{i} * KEY_LEN, KEY_LEN));
    }
    at = (at + PER_ITERATION) % POOL;
  }
  // Makes the compiler treat the filter's memory writes as observed.
  benchmark::ClobberMemory();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * PER_ITERATION);
}

// The k values differ because twinbit sets two bits per hash: its k = 3 puts down 6 bits a key,
// like k = 6 here.
void per_key_bf(benchmark::State& state) { BM_insert<BloomFilter, false>(state, 6); }
void batched_bf(benchmark::State& state) { BM_insert<BloomFilter, true>(state, 6); }
void per_key_onemem(benchmark::State& state) { BM_insert<OneMemFilter, false>(state, 6); }
void batched_onemem(benchmark::State& state) { BM_insert<OneMemFilter, true>(state, 6); }
void per_key_twinbit(benchmark::State& state) { BM_insert<TwinBitFilter, false>(state, 3); }
void batched_twinbit(benchmark::State& state) { BM_insert<TwinBitFilter, true>(state, 3); }

// The arguments are log2 of the bits: 20 is 128 KiB, 26 is 8 MiB and 30 is 128 MiB.
BENCHMARK(per_key_bf)->Arg(20)->Arg(26)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(batched_bf)->Arg(20)->Arg(26)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(per_key_onemem)->Arg(20)->Arg(26)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(batched_onemem)->Arg(20)->Arg(26)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(per_key_twinbit)->Arg(20)->Arg(26)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(batched_twinbit)->Arg(20)->Arg(26)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace filter_bench

BENCHMARK_MAIN();
