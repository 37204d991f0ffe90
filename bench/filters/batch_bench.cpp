// The batched calls of the three filters over arrays in and past the
// caches, without building them key by key: the arrays are filled directly,
// all ones (every key answers 1, every level runs: the positive path) or at
// random with 7 bits in 16 set (about the fill of 10 bits per key and k = 6:
// keys leave level by level, as absent keys do).
//
// query/<filter>/<fill>/<log2 bits>: query_batch over 1,000,000 keys, with
// the prefetching the filter picks for its size; items are keys.
// forced/...: the same kernel with prefetching turned on at every size (its
// compute cost in cache).
//
// Run: batch_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/seeds.h"
#include "filters/internal/twinbit_layout.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

constexpr uint32_t KEYS = 1000000;

uint64_t splitmix64(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const std::vector<unsigned char>& keys() {
  static const std::vector<unsigned char> k = [] {
    std::vector<unsigned char> v(std::size_t{KEYS} * KEY_LEN + 8);
    uint64_t s = 20261221;
    for (std::size_t at = 0; at < v.size(); at += 8) {
      const uint64_t x = splitmix64(s);
      std::memcpy(v.data() + at, &x, std::min<std::size_t>(8, v.size() - at));
    }
    v.resize(std::size_t{KEYS} * KEY_LEN);
    return v;
  }();
  return k;
}

enum class Fill { Ones, Random };

void fill(unsigned char* p, std::size_t bytes, Fill f) {
  if (f == Fill::Ones) {
    std::memset(p, 0xFF, bytes);
    return;
  }
  uint64_t s = 7;
  for (std::size_t at = 0; at < bytes; at += 8) {
    const uint64_t a = splitmix64(s), b = splitmix64(s), c = splitmix64(s), d = splitmix64(s);
    const uint64_t x = (a & b) | (c & d);  // 7 bits in 16
    std::memcpy(p + at, &x, std::min<std::size_t>(8, bytes - at));
  }
}

uint32_t run(BloomFilter& f, uint8_t* out, bool forced) {
  if (!forced) return f.query_batch(keys().data(), KEYS, out);
  const auto seeds = seeds_of(f.hashes, f.k);
  return bulk::query_bloom(bulk::best(), {f.bits.get(), f.m, f.k, seeds.data()}, keys().data(), KEYS, out, true)
      .positives;
}
uint32_t run(OneMemFilter& f, uint8_t* out, bool forced) {
  if (!forced) return f.query_batch(keys().data(), KEYS, out);
  const auto seeds = seeds_of(f.hashes, f.k);
  const bulk::OneMemArgs args{f.words.get(), onemem::word_count(f.m), f.k, f.selector.seed(), seeds.data()};
  return bulk::query_onemem(bulk::best(), args, keys().data(), KEYS, out, true).positives;
}
uint32_t run(TwinBitFilter& f, uint8_t* out, bool forced) {
  if (!forced) return f.query_batch(keys().data(), KEYS, out);
  const auto seeds = seeds_of(f.hashes, f.k + 1);
  const bulk::TwinBitArgs args{f.words.get(), twinbit::word_count(f.m), f.k, seeds.data()};
  return bulk::query_twinbit(bulk::best(), args, keys().data(), KEYS, out, true).positives;
}

unsigned char* array_of(BloomFilter& f) { return f.bits.get(); }
unsigned char* array_of(OneMemFilter& f) { return reinterpret_cast<unsigned char*>(f.words.get()); }
unsigned char* array_of(TwinBitFilter& f) { return reinterpret_cast<unsigned char*>(f.words.get()); }

template <class Filter>
void query_bench(benchmark::State& state, uint32_t k, Fill fl, bool forced) {
  const uint32_t m = static_cast<uint32_t>((uint64_t{1} << state.range(0)) - 1);
  Filter f(m, k);
  fill(array_of(f), f.byte_size(), fl);
  std::vector<uint8_t> out(KEYS);
  uint32_t ones = 0;
  for (auto _ : state) {
    ones = run(f, out.data(), forced);
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * KEYS);
  state.counters["ones"] = static_cast<double>(ones) / KEYS;
  state.counters["ns_per_key"] =
      benchmark::Counter(static_cast<double>(KEYS), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

template <class Filter>
void register_filter(const char* name, uint32_t k) {
  for (const bool forced : {false, true})
    for (const Fill fl : {Fill::Ones, Fill::Random}) {
      const std::string n = std::string(forced ? "forced/" : "query/") + name + (fl == Fill::Ones ? "/ones" : "/random");
      auto* b = benchmark::RegisterBenchmark(n.c_str(), [=](benchmark::State& s) { query_bench<Filter>(s, k, fl, forced); });
      b->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

}  // namespace

}  // namespace filter_bench

int main(int argc, char** argv) {
  using namespace filter_bench;
  register_filter<BloomFilter>("bf", 6);
  register_filter<OneMemFilter>("onemem", 6);
  register_filter<TwinBitFilter>("twinbit", 3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
