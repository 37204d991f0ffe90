// Speed of every registered hash: ns per call on a 13-byte key and MB/s on a
// 4 KiB key. lookup2 is also measured against a plain transcription of its
// steps, written here, to check that the shared body costs nothing extra.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hashes/jenkins_hashes.h"
#include "hashes/registry.h"

namespace filter_bench {

namespace {

// Fills the key from a linear congruential generator with a fixed start, so each run hashes the
// same bytes. The top byte of x is taken because the low bits of such a generator modulo 2^32
// repeat after short periods.
std::vector<unsigned char> make_key(std::size_t len) {
  std::vector<unsigned char> key(len);
  uint32_t x = 0x12345678u;
  for (auto& b : key) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return key;
}

void run_hash(benchmark::State& state, HashFn fn, std::size_t len) {
  const std::vector<unsigned char> key = make_key(len);
  const auto n = static_cast<uint32_t>(len);
  // Hides the function's identity from the optimiser, so each hash is reached through a real
  // indirect call instead of being inlined into the loop.
  benchmark::DoNotOptimize(fn);
  for (auto _ : state) {
    const unsigned char* p = key.data();
    // Makes the pointer opaque in each iteration; otherwise a hash of an unchanging key could be
    // computed once and moved out of the loop.
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(fn(p, n));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

// lookup2 written out step by step, byte by byte, for comparison.
#define PLAIN_MIX(a, b, c) \
  {                        \
    a -= b; a -= c; a ^= (c >> 13); \
    b -= c; b -= a; b ^= (a << 8);  \
    c -= a; c -= b; c ^= (b >> 13); \
    a -= b; a -= c; a ^= (c >> 12); \
    b -= c; b -= a; b ^= (a << 16); \
    c -= a; c -= b; c ^= (b >> 5);  \
    a -= b; a -= c; a ^= (c >> 3);  \
    b -= c; b -= a; b ^= (a << 10); \
    c -= a; c -= b; c ^= (b >> 15); \
  }

// Kept out of line so that it pays the same call cost as a hash reached through a pointer.
[[gnu::noinline]] uint32_t plain_lookup2(const unsigned char* k, uint32_t length) {
  uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = 0;
  uint32_t len = length;
  while (len >= 12) {
    a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
    b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
    c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
    PLAIN_MIX(a, b, c);
    k += 12;
    len -= 12;
  }
  // Adds the left-over count, not the key length: a 13-byte key leaves 1 after one block, so c
  // gains 1 and only case 1 runs, adding the thirteenth byte to a.
  c += len;
  switch (len) {
    // The tail bytes of c start at bit 8, since its low byte takes the count added above.
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  // Runs even when no bytes are left, so an empty key is still mixed once.
  PLAIN_MIX(a, b, c);
  return c;
}

}  // namespace

}  // namespace filter_bench

int main(int argc, char** argv) {
  using namespace filter_bench;
  for (const HashEntry& e : hash_registry()) {
    const std::string name(e.name);
    benchmark::RegisterBenchmark((name + "/13B").c_str(), run_hash, e.fn, std::size_t{13});
    benchmark::RegisterBenchmark((name + "/4KiB").c_str(), run_hash, e.fn, std::size_t{4096});
  }
  benchmark::RegisterBenchmark("lookup2_compare/jenkins_hash_11/13B", run_hash, jenkins_hash_11, std::size_t{13});
  benchmark::RegisterBenchmark("lookup2_compare/plain_lookup2/13B", run_hash, plain_lookup2, std::size_t{13});

  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever remains is a mistyped
  // option and ends the run before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
