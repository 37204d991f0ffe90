// The peer designs past the caches: every row of the peers table built over
// 2^29 bits at 10 bits per key (53,687,091 keys; 64 MiB, or the fuse
// filter's own size), asked 2^20 present or absent keys per key and in
// batches of 2,048; and the fuse filter's construction on 10,000,000 keys
// with 1,000 of them repeated, duplicates removed or refused.
//
// Run: peers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//      peers_bench --benchmark_filter=fuse_build
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/binary_fuse.h"
#include "peers/peer_table.h"

namespace {

using filter_bench::peers::AnyFilter;
using filter_bench::peers::Row;
namespace fuse = filter_bench::peers::binary_fuse;

constexpr std::size_t LEN = 13;
constexpr uint64_t BITS = uint64_t{1} << 29;
constexpr std::size_t KEYS = static_cast<std::size_t>(BITS / 10);
constexpr std::size_t ASKED = std::size_t{1} << 20;
constexpr std::size_t BATCH = 2048;

uint64_t mix(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dull;
  x ^= x >> 33;
  return x;
}

// Key i: 13 bytes from a bijective mix of i, so indices give distinct keys.
void write_key(uint64_t i, unsigned char* out) {
  const uint64_t v = mix(i), tail = mix(v + 0x1234567);
  std::memcpy(out, &v, 8);
  std::memcpy(out + 8, &tail, 5);
}

std::vector<unsigned char> keys(uint64_t first, std::size_t count, uint64_t stride = 1) {
  std::vector<unsigned char> out(count * LEN);
  for (std::size_t i = 0; i < count; ++i) write_key(first + i * stride, &out[i * LEN]);
  return out;
}

// One filter per row, built on first use and kept for the run.
AnyFilter& filter_of(const Row& row) {
  static std::map<std::string, std::unique_ptr<AnyFilter>> built;
  auto& f = built[row.name];
  if (!f) {
    f = row.make(BITS, row.best_k(10));
    unsigned char key[LEN];
    for (uint64_t i = 0; i < KEYS; ++i) {
      write_key(i, key);
      f->insert(key, LEN);
    }
    const std::string why = f->finish();
    if (!why.empty()) std::abort();
  }
  return *f;
}

const std::vector<unsigned char>& asked(bool present) {
  // Present: spread over the inserted indices; absent: past them.
  static const std::vector<unsigned char> p = keys(0, ASKED, KEYS / ASKED);
  static const std::vector<unsigned char> a = keys(uint64_t{1} << 40, ASKED);
  return present ? p : a;
}

void per_key(benchmark::State& state, const Row* row, bool present) {
  AnyFilter& f = filter_of(*row);
  const std::vector<unsigned char>& k = asked(present);
  uint64_t ones = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; ++i) ones += f.query(&k[i * LEN], LEN);
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ASKED));
  state.counters["answered_one"] = static_cast<double>(ones) / static_cast<double>(state.iterations() * ASKED);
  state.counters["bits_per_key"] = static_cast<double>(f.bytes()) * 8 / KEYS;
}

void batched(benchmark::State& state, const Row* row, bool present) {
  AnyFilter& f = filter_of(*row);
  const std::vector<unsigned char>& k = asked(present);
  std::vector<uint8_t> answers(BATCH);
  uint64_t ones = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; i += BATCH) {
      f.query_batch(&k[i * LEN], LEN, BATCH, answers.data());
      for (const uint8_t a : answers) ones += a;
    }
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ASKED));
  state.counters["answered_one"] = static_cast<double>(ones) / static_cast<double>(state.iterations() * ASKED);
}

// 10,000,000 distinct keys and the first 1,000 again, hashed by XXH3.
void fuse_build(benchmark::State& state, fuse::Duplicates duplicates) {
  std::vector<uint64_t> hashes;
  hashes.reserve(10001000);
  unsigned char key[LEN];
  for (uint64_t i = 0; i < 10000000; ++i) {
    write_key(i, key);
    hashes.push_back(filter_bench::peers::Xxh3::hash(key, LEN));
  }
  hashes.insert(hashes.end(), hashes.begin(), hashes.begin() + 1000);
  fuse::BuildResult result;
  for (auto _ : state) {
    fuse::Table table;
    result = table.build(hashes, fuse::BuildOptions{duplicates});
    benchmark::DoNotOptimize(table.bytes());
  }
  state.counters["built"] = result.built;
  state.counters["attempts"] = result.attempts;
  state.counters["duplicates"] = static_cast<double>(result.duplicates);
  state.SetLabel(result.message);
}

const bool REGISTERED = [] {
  for (const Row& row : filter_bench::peers::rows()) {
    for (const bool present : {true, false}) {
      const std::string tail = std::string("/") + row.name + (present ? "/positive" : "/negative");
      benchmark::RegisterBenchmark(("per_key" + tail).c_str(), per_key, &row, present)->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(("batched" + tail).c_str(), batched, &row, present)->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::RegisterBenchmark("fuse_build/remove_duplicates", fuse_build, fuse::Duplicates::remove)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("fuse_build/refuse_duplicates", fuse_build, fuse::Duplicates::refuse)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
