// The peer designs past the caches, beside their floors, in one run: every
// row of the peers' type list built over 2^29 bits at 10 bits per key
// (53,687,091 keys; 64 MiB, four times this machine's 16 MiB L3, or the
// fuse filter's own size) with its best k, asked 2^20 present or absent keys
// per key and in batched calls of 2,048 with every kernel; and the floors
// these are held against, timed in the same run:
//   floor/memory/B   random 64-bit reads over an array of B bytes (each
//                    row's own size), addresses known ahead, as
//                    filter_scale's independent memory floor
//   floor/xxh3       XXH3-64 of 13-byte keys, 2,048 a call, into an array
//   floor/lookup2/K  one lookup2 of 13-byte keys with kernel K, 2,048 a call
// At the end, a table: each row's batched time against its binding floor,
// the larger of (memory floor x the lines a query reads) and (hash floor x
// the hashes it computes), medians over the repetitions, and beside it the
// same call's absent keys over 2^20 bits (batched_l2: its work with the
// reads served by L2).
//
// And the fuse filter's construction on 10,000,000 keys with 1,000 of them
// repeated, duplicates removed or refused.
//
// Run: peers_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//          --benchmark_filter='floor|batched' --benchmark_report_aggregates_only=true
//      peers_bench --benchmark_filter=fuse_build
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filters/filter_memory.h"
#include "peers/binary_fuse.h"
#include "peers/peer_table.h"

namespace {

using filter_bench::peers::AnyFilter;
using filter_bench::peers::HashKind;
using filter_bench::peers::Kernel;
using filter_bench::peers::Row;
namespace bulk = filter_bench::bulk;
namespace fuse = filter_bench::peers::binary_fuse;

constexpr std::size_t LEN = 13;
constexpr uint64_t BITS = uint64_t{1} << 29;
constexpr double BITS_PER_KEY = 10;
constexpr std::size_t KEYS = static_cast<std::size_t>(BITS / BITS_PER_KEY);
constexpr std::size_t ASKED = std::size_t{1} << 20;
// The same rows over 2^20 bits (128 KiB, in the 512 KiB L2): the work of a
// batched query with its reads served by the cache.
constexpr uint64_t SMALL_BITS = uint64_t{1} << 20;
constexpr std::size_t SMALL_KEYS = static_cast<std::size_t>(SMALL_BITS / 10);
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

uint32_t k_of(const Row& row) { return row.is_static ? row.default_k : row.best_k(BITS_PER_KEY); }

// One filter per row and size, built on first use and kept for the run.
AnyFilter& filter_of(const Row& row, bool small = false) {
  static std::map<std::string, std::unique_ptr<AnyFilter>> built;
  auto& f = built[std::string(row.name) + (small ? "/small" : "")];
  if (!f) {
    f = row.make(small ? SMALL_BITS : BITS, k_of(row));
    unsigned char key[LEN];
    for (uint64_t i = 0; i < (small ? SMALL_KEYS : KEYS); ++i) {
      write_key(i, key);
      f->insert(key, LEN);
    }
    const std::string why = f->finish();
    if (!why.empty()) std::abort();
  }
  return *f;
}

// The bytes of a row's filter, without filling one (a static design sizes
// itself from its keys: the fuse filter's slots).
uint64_t bytes_of(const Row& row) {
  if (row.is_static) return fuse::Table::geometry(KEYS).slots;
  return row.make(BITS, k_of(row))->bytes();
}

const std::vector<unsigned char>& asked(bool present) {
  // Present: spread over the inserted indices; absent: past them.
  static const std::vector<unsigned char> p = keys(0, ASKED, KEYS / ASKED);
  static const std::vector<unsigned char> a = keys(uint64_t{1} << 40, ASKED);
  return present ? p : a;
}

void items(benchmark::State& state, std::size_t per_iteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
  state.counters["items"] = static_cast<double>(per_iteration);
}

void per_key(benchmark::State& state, const Row* row, bool present) {
  AnyFilter& f = filter_of(*row);
  const std::vector<unsigned char>& k = asked(present);
  uint64_t ones = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; ++i) ones += f.query(&k[i * LEN], LEN);
    benchmark::DoNotOptimize(ones);
  }
  items(state, ASKED);
  state.counters["answered_one"] = static_cast<double>(ones) / static_cast<double>(state.iterations() * ASKED);
}

void batched(benchmark::State& state, const Row* row, Kernel kernel, bool present, bool small) {
  AnyFilter& f = filter_of(*row, small);
  const std::vector<unsigned char>& k = asked(present);
  std::vector<uint8_t> answers(BATCH);
  uint64_t ones = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; i += BATCH) {
      f.query_batch(&k[i * LEN], LEN, BATCH, answers.data(), kernel);
      for (const uint8_t a : answers) ones += a;
    }
    benchmark::DoNotOptimize(ones);
  }
  items(state, ASKED);
  state.counters["answered_one"] = static_cast<double>(ones) / static_cast<double>(state.iterations() * ASKED);
}

// Random reads over an array of `bytes` bytes placed as the filters' arrays
// are, ASKED of them per iteration, their indices known ahead.
void memory_floor(benchmark::State& state, uint64_t bytes) {
  const uint64_t words = bytes / 8;
  filter_bench::FilterArray<uint64_t> array = filter_bench::make_word_array(words);
  for (uint64_t i = 0; i < words; ++i) array[i] = mix(i);
  std::vector<uint64_t> index(ASKED);
  for (std::size_t i = 0; i < ASKED; ++i)
    index[i] = static_cast<uint64_t>((static_cast<unsigned __int128>(mix(i + 77)) * words) >> 64);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; ++i) sum += array[index[i]];
    benchmark::DoNotOptimize(sum);
  }
  items(state, ASKED);
}

void xxh3_floor(benchmark::State& state) {
  const std::vector<unsigned char>& k = asked(false);
  std::vector<uint64_t> out(BATCH);
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; i += BATCH) {
      for (std::size_t j = 0; j < BATCH; ++j) out[j] = filter_bench::peers::Xxh3::hash(&k[(i + j) * LEN], LEN);
      benchmark::DoNotOptimize(out.data());
    }
  }
  items(state, ASKED);
}

void lookup2_floor(benchmark::State& state, Kernel kernel) {
  const std::vector<unsigned char>& k = asked(false);
  std::vector<uint32_t> out(BATCH);
  for (auto _ : state) {
    for (std::size_t i = 0; i < ASKED; i += BATCH) {
      bulk::hash_keys(kernel, &k[i * LEN], BATCH, 23, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  items(state, ASKED);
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

std::string memory_name(uint64_t bytes) { return "floor/memory/" + std::to_string(bytes); }
std::string batched_name(const Row& row, Kernel kernel, bool present, bool small = false) {
  return std::string(small ? "batched_l2/" : "batched/") + row.name + "/" + bulk::name(kernel) +
         (present ? "/positive" : "/negative");
}

void register_all() {
  std::set<uint64_t> sizes;
  for (const Row& row : filter_bench::peers::rows()) sizes.insert(bytes_of(row));
  for (const uint64_t bytes : sizes)
    benchmark::RegisterBenchmark(memory_name(bytes).c_str(), memory_floor, bytes)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("floor/xxh3", xxh3_floor)->Unit(benchmark::kNanosecond);
  for (const Kernel kernel : bulk::available())
    benchmark::RegisterBenchmark((std::string("floor/lookup2/") + bulk::name(kernel)).c_str(), lookup2_floor, kernel)
        ->Unit(benchmark::kNanosecond);
  for (const Row& row : filter_bench::peers::rows())
    for (const bool present : {true, false}) {
      benchmark::RegisterBenchmark((std::string("per_key/") + row.name + (present ? "/positive" : "/negative")).c_str(),
                                   per_key, &row, present)
          ->Unit(benchmark::kNanosecond);
      for (const Kernel kernel : bulk::available())
        for (const bool small : {false, true}) {
          if (small && present) continue;  // the present keys are those of the large filter
          benchmark::RegisterBenchmark(batched_name(row, kernel, present, small).c_str(), batched, &row, kernel,
                                       present, small)
              ->Unit(benchmark::kNanosecond);
        }
    }
  benchmark::RegisterBenchmark("fuse_build/remove_duplicates", fuse_build, fuse::Duplicates::remove)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("fuse_build/refuse_duplicates", fuse_build, fuse::Duplicates::refuse)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

// Passes every run to the console and keeps ns per item of each
// repetition, or the median the library computed when only aggregates are
// reported.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items");
      if (run.error_occurred || it == run.counters.end() || it->second.value <= 0) continue;
      const double ns = run.GetAdjustedRealTime() / it->second.value;  // every row here is timed in ns
      if (run.run_type == Run::RT_Iteration) ns_[run.run_name.str()].push_back(ns);
      else if (run.aggregate_name == "median") median_[run.run_name.str()] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median ns per item of a benchmark; 0 when it did not run.
  double median(const std::string& name) const {
    const auto given = median_.find(name);
    if (given != median_.end()) return given->second;
    const auto it = ns_.find(name);
    if (it == ns_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
 private:
  std::map<std::string, std::vector<double>> ns_;
  std::map<std::string, double> median_;
};

void print_floor_table(const Collector& c) {
  std::printf("\nbatched against the binding floor (medians over repetitions, ns per key)\n");
  std::printf("%-16s %-7s %5s %6s %8s %8s %8s %8s %8s %6s %6s %8s\n", "row", "kernel", "lines", "hashes", "memory",
              "hashing", "floor", "positive", "negative", "x pos", "x neg", "in L2");
  for (const Row& row : filter_bench::peers::rows())
    for (const Kernel kernel : bulk::available()) {
      const double pos = c.median(batched_name(row, kernel, true)), neg = c.median(batched_name(row, kernel, false));
      if (pos <= 0 && neg <= 0) continue;
      const uint32_t k = k_of(row);
      const double memory = c.median(memory_name(bytes_of(row))) * row.lines(k);
      const double per_hash =
          row.hash == HashKind::xxh3 ? c.median("floor/xxh3") : c.median(std::string("floor/lookup2/") + bulk::name(kernel));
      const double hashing = per_hash * row.hashes(k);
      const double floor = std::max(memory, hashing);
      const double in_l2 = c.median(batched_name(row, kernel, false, true));
      std::printf("%-16s %-7s %5u %6u %8.2f %8.2f %8.2f %8.2f %8.2f %6.2f %6.2f %8.2f\n", row.name, bulk::name(kernel),
                  row.lines(k), row.hashes(k), memory, hashing, floor, pos, neg, floor > 0 ? pos / floor : 0,
                  floor > 0 ? neg / floor : 0, in_l2);
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  print_floor_table(collector);
  benchmark::Shutdown();
  return 0;
}
