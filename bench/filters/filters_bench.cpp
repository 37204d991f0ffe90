// Query speed of the three membership filters at m = 23003, n = 2000 over the
// k of the k sweep, each beside a plain version of the same operation (plain
// % and a plain loop), and the cost of one seeded hash of a 13-byte key.
//
// fp_phase: the experiment's false-positive phase as one whole pass over the
// 8,000,000 keys of make_keys' default set (keys n to 7,999,999 after n
// inserts), per-key query loop against count_members with each
// implementation the processor runs; items_per_second counts keys.
// hash_keys: lookup2 of a million keys per implementation.
//
// Run: filters_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//      filters_bench --benchmark_filter=fp_phase --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/internal/bulk_count.h"
#include "filters/onemem_filter.h"
#include "filters/seeded_hash.h"
#include "filters/twinbit_filter.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

constexpr uint32_t M = 23003;
constexpr uint32_t N = 2000;
constexpr uint32_t ABSENT = 8 * N;

using Key = std::array<unsigned char, KEY_LEN>;

uint64_t splitmix64(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct KeySets {
  std::vector<Key> inserted, absent;
};

// Fixed-seed keys: the first N are inserted, the next ABSENT never are.
const KeySets& key_sets() {
  static const KeySets sets = [] {
    KeySets s;
    uint64_t seed = 20240613;
    auto next = [&seed] {
      Key k;
      const uint64_t a = splitmix64(seed), b = splitmix64(seed);
      for (uint32_t i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(a >> (8 * i));
      for (uint32_t i = 8; i < KEY_LEN; ++i) k[i] = static_cast<unsigned char>(b >> (8 * (i - 8)));
      return k;
    };
    for (uint32_t i = 0; i < N; ++i) s.inserted.push_back(next());
    for (uint32_t i = 0; i < ABSENT; ++i) s.absent.push_back(next());
    return s;
  }();
  return sets;
}

// Plain versions, kept out of line like the library's operations: neither
// side is inlined into the timing loop or specialised for the key length.
// clang has no noipa: noinline keeps the call, and used gives each function a
// reference besides its calls, so no argument (the constant key length) is
// propagated into it.
#if defined(__clang__)
#define PLAIN_OP __attribute__((noinline, used))
#else
#define PLAIN_OP __attribute__((noipa))
#endif

class PlainBloom {
 public:
  PlainBloom(uint32_t m, uint32_t k) : bits(m / 8 + 1, 0), m(m), k(k) {
    for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
  }
  PLAIN_OP int insert(const unsigned char* key, uint32_t len) {
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t p = hashes[i].hash(key, len) % m;
      bits[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
    }
    ++insert_count;
    return 1;
  }
  PLAIN_OP int query(const unsigned char* key, uint32_t len) {
    ++query_count;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t p = hashes[i].hash(key, len) % m;
      ++access_count;
      if ((bits[p / 8] & (0x80 >> (p % 8))) == 0) return 0;
    }
    return 1;
  }

  std::vector<uint8_t> bits;
  uint32_t m, k, insert_count = 0, query_count = 0, access_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
};

class PlainOneMem {
 public:
  PlainOneMem(uint32_t m, uint32_t k) : words(m / 64 + 1, 0), word_count(m / 64 + 1), k(k) {
    selector.initialize(8);
    for (uint32_t i = 0; i < k; ++i) hashes[i].initialize(i);
  }
  PLAIN_OP int insert(const unsigned char* key, uint32_t len) {
    const uint32_t w = selector.hash(key, len) % word_count;
    uint64_t x = words[w];
    for (uint32_t i = 0; i < k; ++i) x |= 0x8000000000000000ull >> (hashes[i].hash(key, len) % 64);
    words[w] = x;
    ++insert_count;
    return 1;
  }
  PLAIN_OP int query(const unsigned char* key, uint32_t len) {
    const uint64_t x = words[selector.hash(key, len) % word_count];
    ++query_count;
    for (uint32_t i = 0; i < k; ++i) {
      if ((x & (0x8000000000000000ull >> (hashes[i].hash(key, len) % 64))) == 0) return 0;
    }
    return 1;
  }

  std::vector<uint64_t> words;
  uint32_t word_count, k, insert_count = 0, query_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
  SeededHash selector;
};

class PlainTwinBit {
 public:
  PlainTwinBit(uint32_t m, uint32_t k) : words(m / 64 + 1, 0), word_count(m / 64 + 1), k(k) {
    for (uint32_t i = 0; i <= k; ++i) hashes[i].initialize(i);
  }
  PLAIN_OP int insert(const unsigned char* key, uint32_t len) {
    const uint32_t o = hashes[k].hash(key, len) % 63 + 1;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t h = hashes[i].hash(key, len);
      const uint32_t p = h % 64, q = (p + o) % 64;
      words[h % word_count] |= (uint64_t{1} << p) | (uint64_t{1} << q);
    }
    ++insert_count;
    return 1;
  }
  PLAIN_OP int query(const unsigned char* key, uint32_t len) {
    const uint32_t o = hashes[k].hash(key, len) % 63 + 1;
    ++query_count;
    for (uint32_t i = 0; i < k; ++i) {
      ++access_count;
      const uint32_t h = hashes[i].hash(key, len);
      const uint64_t x = words[h % word_count];
      const uint32_t p = h % 64, q = (p + o) % 64;
      if (((x >> p) & 1) == 0) return 0;
      if (((x >> q) & 1) == 0) return 0;
    }
    return 1;
  }

  std::vector<uint64_t> words;
  uint32_t word_count, k, insert_count = 0, query_count = 0, access_count = 0;
  std::array<SeededHash, MAX_HASHES> hashes{};
};

// ns per query over the inserted keys or over the absent ones, cycling
// through the whole set; "hit_rate" is the share of answers 1.
template <class Filter>
void query_bench(benchmark::State& state, uint32_t k, bool inserted) {
  const KeySets& sets = key_sets();
  Filter f(M, k);
  for (const Key& key : sets.inserted) f.insert(key.data(), KEY_LEN);
  const std::vector<Key>& keys = inserted ? sets.inserted : sets.absent;
  std::size_t i = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const int answer = f.query(keys[i].data(), KEY_LEN);
    benchmark::DoNotOptimize(answer);
    hits += answer;
    if (++i == keys.size()) i = 0;
  }
  state.counters["hit_rate"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void seeded_hash_bench(benchmark::State& state) {
  const std::vector<Key>& keys = key_sets().absent;
  SeededHash h;
  h.initialize(8);
  std::size_t i = 0;
  for (auto _ : state) {
    const uint32_t v = h.hash(keys[i].data(), KEY_LEN);
    benchmark::DoNotOptimize(v);
    if (++i == keys.size()) i = 0;
  }
}

constexpr uint32_t ALL_KEYS = 8000000;

// The default key set of make_keys, back to back, built once.
const std::vector<unsigned char>& all_keys() {
  static const std::vector<unsigned char> keys = [] {
    std::vector<unsigned char> k(std::size_t{ALL_KEYS} * KEY_LEN);
    for (uint32_t i = 0; i < ALL_KEYS; ++i) {
      const keygen::FlowKey key = keygen::flow_key(keygen::DEFAULT_SEED, i);
      std::copy(key.begin(), key.end(), k.begin() + std::size_t{i} * KEY_LEN);
    }
    return k;
  }();
  return keys;
}

// One false-positive phase per iteration; impl null: the per-key loop.
template <class Filter>
void fp_phase_bench(benchmark::State& state, uint32_t k, const bulk::Impl* impl) {
  const unsigned char* keys = all_keys().data();
  Filter f(M, k);
  for (uint32_t i = 0; i < N; ++i) f.insert(keys + std::size_t{i} * KEY_LEN, KEY_LEN);
  const unsigned char* first = keys + std::size_t{N} * KEY_LEN;
  const uint32_t count = ALL_KEYS - N;
  uint32_t positives = 0;
  for (auto _ : state) {
    if (impl == nullptr) {
      positives = 0;
      for (uint32_t i = 0; i < count; ++i)
        positives += f.query(first + std::size_t{i} * KEY_LEN, KEY_LEN) == 1 ? 1 : 0;
    } else {
      positives = f.count_members(first, count, *impl);
    }
    benchmark::DoNotOptimize(positives);
  }
  state.counters["fp_rate"] = static_cast<double>(positives) / count;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// lookup2 of 1,000,000 keys with one seed: the cost the bulk counts build on.
void hash_keys_bench(benchmark::State& state, bulk::Impl impl) {
  constexpr uint32_t COUNT = 1000000;
  std::vector<uint32_t> out(COUNT);
  const unsigned char* keys = all_keys().data();
  for (auto _ : state) {
    bulk::hash_keys(impl, keys, COUNT, 23, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * COUNT);
}

template <class Filter>
void register_fp_phase(const std::string& name, uint32_t k) {
  const std::string base = "fp_phase/" + name + "/k:" + std::to_string(k);
  benchmark::RegisterBenchmark((base + "/per_key").c_str(),
                               [k](benchmark::State& s) { fp_phase_bench<Filter>(s, k, nullptr); })
      ->Unit(benchmark::kMillisecond);
  for (const bulk::Impl& impl : bulk::available())
    benchmark::RegisterBenchmark((base + "/bulk:" + bulk::name(impl)).c_str(),
                                 [k, &impl](benchmark::State& s) { fp_phase_bench<Filter>(s, k, &impl); })
        ->Unit(benchmark::kMillisecond);
}

template <class Filter>
void register_queries(const std::string& name, const std::vector<uint32_t>& ks) {
  for (const uint32_t k : ks)
    for (const bool inserted : {true, false})
      benchmark::RegisterBenchmark(
          (name + "/k:" + std::to_string(k) + (inserted ? "/inserted" : "/absent")).c_str(),
          [k, inserted](benchmark::State& s) { query_bench<Filter>(s, k, inserted); });
}

}  // namespace

}  // namespace filter_bench

int main(int argc, char** argv) {
  using namespace filter_bench;
  const std::vector<uint32_t> sweep_k = {4, 6, 8, 10, 12, 14, 16};
  const std::vector<uint32_t> half_k = {2, 3, 4, 5, 6, 7, 8};
  benchmark::RegisterBenchmark("seeded_hash/13_bytes", seeded_hash_bench);
  register_queries<BloomFilter>("bf_query/ours", sweep_k);
  register_queries<PlainBloom>("bf_query/plain", sweep_k);
  register_queries<OneMemFilter>("onemem_query/ours", sweep_k);
  register_queries<PlainOneMem>("onemem_query/plain", sweep_k);
  register_queries<TwinBitFilter>("twinbit_query/ours", half_k);
  register_queries<PlainTwinBit>("twinbit_query/plain", half_k);
  for (const bulk::Impl& impl : bulk::available())
    benchmark::RegisterBenchmark((std::string("hash_keys/") + bulk::name(impl)).c_str(),
                                 [&impl](benchmark::State& s) { hash_keys_bench(s, impl); });
  register_fp_phase<BloomFilter>("bf", 8);
  register_fp_phase<OneMemFilter>("onemem", 6);
  register_fp_phase<TwinBitFilter>("twinbit", 3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
