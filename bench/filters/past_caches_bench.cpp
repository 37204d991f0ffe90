// Queries past the caches, with and without transparent huge pages, beside
// the memory floors of an array of the same size, all in one run.
//
// For each placement (huge pages allowed, then not) it builds bf (k = 6),
// onemem (k = 6) and twinbit (k = 3) at 2^B bits with n = m / bits-per-key
// keys inserted, and a word array of the same bytes for the floors. Each
// repetition then times, placement by placement and in the same order:
//   read/independent  random 64-bit reads of the array, addresses known ahead
//   read/dependent    a pointer chase through the array (a random cycle)
//   <filter>/batched/{positive,negative}   query_batch over packed keys
//   <filter>/per_key/{positive,negative}   query key by key
//   <filter>/unprefetched/...              the batch's kernel with its
//                                          prefetching turned off
//   <filter>/count/...                     count_members (no answers)
// and prints the median ns per key of every row over the repetitions with
// its range, then the ratios the figures are read by.
//
// Run: past_caches_bench [--log2-bits B] [--reps R] [--batch-keys N]
//                        [--per-key-keys N] [--bits-per-key X]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/filter_memory.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/seeds.h"
#include "filters/internal/twinbit_layout.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

// Defaults of the command line; main checks the ranges before anything is built.
struct Options {
  uint32_t log2_bits = 30;
  uint32_t reps = 5;
  uint32_t batch_keys = 4000000;
  // At most batch_keys, because the per-key rows read the front of the same packed arrays.
  uint32_t per_key_keys = 500000;
  double bits_per_key = 10;
};

uint64_t splitmix64(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Key i of the run: 13 bytes from two draws of a generator seeded by i.
void key_of(uint64_t i, unsigned char* out) {
  // The state depends on i alone, so any key can be made without its predecessors, and the build
  // loop and packed_keys agree on key i. The odd multiplier gives different i different states
  // modulo 2^64.
  uint64_t s = i * 0x632BE59BD9B4E019ull + 20261221;
  const uint64_t a = splitmix64(s), b = splitmix64(s);
  std::memcpy(out, &a, 8);
  // The first draw fills 8 bytes, the second only the KEY_LEN - 8 that remain.
  std::memcpy(out + 8, &b, KEY_LEN - 8);
}

std::vector<unsigned char> packed_keys(uint64_t first, uint32_t count) {
  std::vector<unsigned char> keys(std::size_t{count} * KEY_LEN);
  for (uint32_t i = 0; i < count; ++i) key_of(first + i, keys.data() + std::size_t{i} * KEY_LEN);
  return keys;
}

// The steady clock never steps back; only differences between two calls mean anything.
double now_ns() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// x * n / 2^32 for a 32-bit x: a draw in [0, n).
uint64_t below(uint64_t x, uint64_t n) { return ((x & 0xFFFFFFFFu) * n) >> 32; }

// The memory floors: the same array serves reads that can overlap and reads that must wait for
// each other. The shuffled contents matter only to the dependent chase; the independent reads
// merely sum them.
struct Floors {
  FilterArray<uint64_t> words;
  uint64_t count;

  // n must be at least 1, since n - 1 would wrap for 0; main's smallest array has 1024 words.
  explicit Floors(uint64_t n) : words(make_word_array(n)), count(n) {
    // Sattolo's shuffle: one cycle through every word.
    for (uint64_t i = 0; i < n; ++i) words[i] = i;
    uint64_t s = 99;
    // The partner is drawn from [0, i), never i itself. That is what leaves a single cycle; with i
    // allowed, the chase could be caught in a short loop that fits in a cache.
    for (uint64_t i = n - 1; i > 0; --i) std::swap(words[i], words[below(splitmix64(s), i)]);
  }

  [[gnu::noinline]] uint64_t independent(uint32_t reads) const {
    uint64_t sum = 0, x = 12345;
    for (uint32_t r = 0; r < reads; ++r) {
      // The next address comes from x and not from the word just read, so the processor can have
      // many reads under way at once. The high half of x is used because the low bits of such a
      // generator repeat with short periods.
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      sum += words[below(x >> 32, count)];
    }
    return sum;
  }

  [[gnu::noinline]] uint64_t dependent(uint32_t reads) const {
    uint64_t at = 0;
    // Each address is the value of the read before, so no two reads overlap and the time per read
    // is the full latency. While reads stays within count, no word is visited twice.
    for (uint32_t r = 0; r < reads; ++r) at = words[at];
    return at;
  }
};

// Out of line, so the loop is compiled apart from the timing code; count must not exceed the
// number of keys packed in the vector.
template <class Filter>
[[gnu::noinline]] uint32_t per_key(Filter& f, const std::vector<unsigned char>& keys, uint32_t count) {
  uint32_t ones = 0;
  for (uint32_t i = 0; i < count; ++i) ones += f.query(keys.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
  return ones;
}

// query_batch's kernel without prefetching.
uint32_t unprefetched(BloomFilter& f, const unsigned char* keys, uint32_t count, uint8_t* out) {
  // The arguments hold a pointer into seeds, so it has to outlive the kernel call. The final false
  // is the prefetch switch.
  const auto seeds = seeds_of(f.hashes, f.k);
  return bulk::query_bloom(bulk::best(), {f.bits.get(), f.m, f.k, seeds.data()}, keys, count, out, false).positives;
}
uint32_t unprefetched(OneMemFilter& f, const unsigned char* keys, uint32_t count, uint8_t* out) {
  const auto seeds = seeds_of(f.hashes, f.k);
  const bulk::OneMemArgs args{f.words.get(), onemem::word_count(f.m), f.k, f.selector.seed(), seeds.data()};
  return bulk::query_onemem(bulk::best(), args, keys, count, out, false).positives;
}
uint32_t unprefetched(TwinBitFilter& f, const unsigned char* keys, uint32_t count, uint8_t* out) {
  // One seed more than k: twinbit takes the distance between its two bits from an extra hash.
  const auto seeds = seeds_of(f.hashes, f.k + 1);
  const bulk::TwinBitArgs args{f.words.get(), twinbit::word_count(f.m), f.k, seeds.data()};
  return bulk::query_twinbit(bulk::best(), args, keys, count, out, false).positives;
}

// The structures built under one huge-page setting. They stay alive together until the end, so the
// repetitions can alternate between placements without rebuilding.
struct Placement {
  bool huge;
  BloomFilter bf;
  OneMemFilter onemem;
  TwinBitFilter twinbit;
  Floors floors;
};

// These names begin each row's name, and the last report finds its rows by the prefix "huge/".
std::string placement_name(bool huge) { return huge ? "huge" : "base"; }

}  // namespace

}  // namespace filter_bench

int main(int argc, char** argv) {
  using namespace filter_bench;
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--log2-bits") o.log2_bits = static_cast<uint32_t>(std::atoi(v));
    else if (a == "--reps") o.reps = static_cast<uint32_t>(std::atoi(v));
    else if (a == "--batch-keys") o.batch_keys = static_cast<uint32_t>(std::atoi(v));
    else if (a == "--per-key-keys") o.per_key_keys = static_cast<uint32_t>(std::atoi(v));
    else if (a == "--bits-per-key") o.bits_per_key = std::atof(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The upper limit of 31 keeps m within 32 bits, and at least 1 bit per key keeps n no larger
  // than m. Text that atoi cannot read becomes 0 and is refused here too.
  if (o.log2_bits < 16 || o.log2_bits > 31 || o.reps == 0 || o.batch_keys == 0 || o.per_key_keys == 0 ||
      o.per_key_keys > o.batch_keys || o.bits_per_key < 1) {
    std::fprintf(stderr, "bad options\n");
    return 2;
  }
  const uint32_t m = 1u << o.log2_bits;
  // The fraction is cut off: 2^30 bits at 10 bits per key give 107374182 keys.
  const auto n = static_cast<uint32_t>(m / o.bits_per_key);
  // The positive rows query keys 0 to batch_keys - 1, so all of them must be among the n inserted.
  if (o.batch_keys > n) {
    std::fprintf(stderr, "--batch-keys above the %u inserted keys\n", n);
    return 2;
  }
  std::printf("m = 2^%u bits (%u MiB), n = %u keys inserted, %u reps, %u keys per batched row, %u per per-key row\n",
              o.log2_bits, m >> 23, n, o.reps, o.batch_keys, o.per_key_keys);

  const std::vector<unsigned char> positives = packed_keys(0, o.batch_keys);
  // Indices from 2^40 up lie beyond any 32-bit index the build loop inserts, so the two index
  // ranges cannot meet.
  const std::vector<unsigned char> negatives = packed_keys(uint64_t{1} << 40, o.batch_keys);
  std::vector<Placement*> placements;
  for (const bool huge : {true, false}) {
    // Has to come before the constructors below, which allocate the arrays under this setting.
    set_huge_pages(huge);
    const double t0 = now_ns();
    // m / 64 words take the same bytes as m bits: for 2^30 bits, 16777216 words or 128 MiB.
    auto* p = new Placement{huge, BloomFilter(m, 6), OneMemFilter(m, 6), TwinBitFilter(m, 3), Floors(m / 64)};
    std::vector<unsigned char> key(KEY_LEN);
    for (uint32_t i = 0; i < n; ++i) {
      key_of(i, key.data());
      p->bf.insert(key.data(), KEY_LEN);
      p->onemem.insert(key.data(), KEY_LEN);
      p->twinbit.insert(key.data(), KEY_LEN);
    }
    // Two separate facts are printed: whether the request for huge pages was accepted, and how
    // many bytes really lie on them, since acceptance does not promise the pages.
    std::printf("%s: built in %.1f s; madvise accepted: bf %d onemem %d twinbit %d floor %d; "
                "on huge pages: bf %zu MiB, onemem %zu MiB, twinbit %zu MiB, floor %zu MiB\n",
                placement_name(huge).c_str(), (now_ns() - t0) / 1e9, p->bf.huge_pages(), p->onemem.huge_pages(),
                p->twinbit.huge_pages(), p->floors.words.get_deleter().huge_pages,
                huge_page_bytes_at(p->bf.bits.get()) >> 20, huge_page_bytes_at(p->onemem.words.get()) >> 20,
                huge_page_bytes_at(p->twinbit.words.get()) >> 20, huge_page_bytes_at(p->floors.words.get()) >> 20);
    placements.push_back(p);
  }
  // The last build turned the setting off; this puts it back on.
  set_huge_pages(true);

  // Rows in the order they are timed; samples in ns per key.
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> samples;
  // Gathers the result of each timed run and is printed at the end, so the compiler cannot drop
  // the work as unused.
  uint64_t sink = 0;
  // keys must equal the number of keys or reads that run handles, as the elapsed time is divided
  // by it.
  auto timed = [&](const std::string& row, uint32_t keys, const std::function<uint64_t()>& run) {
    const double t0 = now_ns();
    sink += run();
    const double ns = (now_ns() - t0) / keys;
    // A row enters the order at its first sample only, so later repetitions add samples without
    // listing it again.
    if (samples.find(row) == samples.end()) order.push_back(row);
    samples[row].push_back(ns);
  };
  // Allocated and zeroed before any timing, so the first batched row does not pay for touching
  // these pages.
  std::vector<uint8_t> answers(o.batch_keys);
  // Repetitions are the outer loop, so a slow drift of the machine's speed touches both placements
  // rather than one.
  for (uint32_t rep = 0; rep < o.reps; ++rep) {
    for (Placement* p : placements) {
      const std::string at = placement_name(p->huge) + "/";
      timed(at + "read/independent", o.batch_keys, [&] { return p->floors.independent(o.batch_keys); });
      timed(at + "read/dependent", o.per_key_keys, [&] { return p->floors.dependent(o.per_key_keys); });
      // The generic f lets one body serve the three filter types; overload resolution picks the
      // matching unprefetched.
      auto rows = [&](const char* name, auto& f) {
        for (const bool positive : {true, false}) {
          const std::vector<unsigned char>& keys = positive ? positives : negatives;
          const std::string kind = positive ? "positive" : "negative";
          timed(at + name + "/batched/" + kind, o.batch_keys,
                [&] { return f.query_batch(keys.data(), o.batch_keys, answers.data()); });
          timed(at + name + "/per_key/" + kind, o.per_key_keys, [&] { return per_key(f, keys, o.per_key_keys); });
          timed(at + name + "/unprefetched/" + kind, o.batch_keys,
                [&] { return unprefetched(f, keys.data(), o.batch_keys, answers.data()); });
          timed(at + name + "/count/" + kind, o.batch_keys,
                [&] { return f.count_members(keys.data(), o.batch_keys); });
        }
      };
      rows("bf", p->bf);
      rows("onemem", p->onemem);
      rows("twinbit", p->twinbit);
    }
  }

  std::map<std::string, double> median;
  std::printf("\n%-36s %10s %10s %10s\n", "row", "median ns", "min", "max");
  for (const std::string& row : order) {
    // A copy, so sorting leaves the recorded samples in the order they were taken.
    std::vector<double> v = samples[row];
    std::sort(v.begin(), v.end());
    // With 5 samples this is v[2]; with 4 it is the mean of v[1] and v[2].
    const double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    median[row] = med;
    std::printf("%-36s %10.2f %10.2f %10.2f\n", row.c_str(), med, v.front(), v.back());
  }
  std::printf("\nratios of medians\n");
  for (const bool huge : {true, false}) {
    const std::string at = placement_name(huge) + "/";
    // These lookups must spell row names exactly as the timing loop did: operator[] would add a
    // missing name with the value 0 and spoil the ratios.
    const double ind = median[at + "read/independent"], dep = median[at + "read/dependent"];
    std::printf("%s: independent read %.2f ns, dependent %.2f ns\n", placement_name(huge).c_str(), ind, dep);
    for (const char* f : {"bf", "onemem", "twinbit"})
      for (const char* kind : {"positive", "negative"}) {
        const double b = median[at + f + "/batched/" + kind], q = median[at + f + "/per_key/" + kind];
        const double u = median[at + f + "/unprefetched/" + kind], c = median[at + f + "/count/" + kind];
        // A ratio above 1 means the first-named row is slower. Batched calls are set against
        // overlapping reads, per-key calls against the pointer chase.
        std::printf("  %-8s %-8s batched / independent %5.2f   per-key / dependent %5.2f   per-key / batched %5.2f"
                    "   unprefetched / batched %5.2f   count / batched %5.2f\n",
                    f, kind, b / ind, q / dep, q / b, u / b, c / b);
      }
    // The 6 is the k given to BloomFilter above: a positive key has to test all its positions. The
    // two must change together.
    std::printf("  bf positive batched / (6 x independent) %.2f\n", median[at + "bf/batched/positive"] / (6 * ind));
  }
  std::printf("base / huge (huge pages' gain):\n");
  for (const std::string& row : order)
    if (row.rfind("huge/", 0) == 0) {
      // Drops the five characters of "huge/", so "huge/bf/count/positive" is paired with
      // "base/bf/count/positive"; above 1, huge pages were faster.
      const std::string rest = row.substr(5);
      std::printf("  %-30s %5.2f\n", rest.c_str(), median["base/" + rest] / median[row]);
    }
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  for (Placement* p : placements) delete p;
  return 0;
}
