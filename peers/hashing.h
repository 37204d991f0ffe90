// The hashes the peer designs take as a parameter. Each gives one 64-bit
// value h = h_hi:h_lo per key; a design splits it (block from h_hi, bits from
// h_lo). OnememLookup2 is the one exception: it marks onemem's own form, one
// seeded lookup2 per bit plus one for the word, which only the
// register-blocked layout takes.
#pragma once

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/key_len.h"
#include "core/lookup2.h"
#include "core/prime_table.h"
#include "filters/bulk_impl.h"
#include "filters/internal/bulk_count.h"

namespace filter_bench {

namespace peers {

// The hash function a row's queries compute: what its hash floor times.
enum class HashKind : uint8_t { xxh3, lookup2 };

inline constexpr const char* hash_kind_name(HashKind kind) { return kind == HashKind::xxh3 ? "xxh3" : "lookup2"; }

// Each hash below gives its kind and count(k): the hashes of that kind one
// query of a k-bit filter computes when it computes them all (as a batched
// query does; a per-key negative may stop earlier), and whether the batched
// calls hash them in the vector lanes of the filters' kernels (LANES).

// The batched calls' kernels: the filters' (bulk::available()).
using Kernel = bulk::Impl;

// lookup2 of count keys of len bytes under seed: the filters' vector
// lanes for 13-byte keys, else key by key.
inline void lookup2_many(Kernel kernel, const unsigned char* keys, std::size_t len, std::size_t count, uint32_t seed,
                         uint32_t* out) {
  if (len == KEY_LEN) return bulk::hash_keys(kernel, keys, static_cast<uint32_t>(count), seed, out);
  for (std::size_t i = 0; i < count; ++i) out[i] = lookup2::hash(keys + i * len, static_cast<uint32_t>(len), seed);
}

// XXH3-64 of Debian's libxxhash-dev, inlined from its header.
struct Xxh3 {
  static constexpr const char* NAME = "xxh3";
  static constexpr bool PER_BIT = false;
  static constexpr uint32_t LOOKUP2_CALLS = 0;
  static constexpr HashKind KIND = HashKind::xxh3;
  static constexpr uint32_t count(uint32_t) { return 1; }
  static uint64_t hash(const unsigned char* key, std::size_t len) { return XXH3_64bits(key, len); }
  // XXH3 has no lanes for short keys: key by key, whatever the kernel.
  static constexpr bool LANES = false;
};

// Two seeded lookup2 hashes side by side: h_hi from seed prime_table[0],
// h_lo from prime_table[1] (the seeds of onemem's first two bit hashes).
struct Lookup2Pair {
  static constexpr const char* NAME = "lookup2";
  static constexpr bool PER_BIT = false;
  static constexpr uint32_t LOOKUP2_CALLS = 2;
  static constexpr HashKind KIND = HashKind::lookup2;
  static constexpr uint32_t count(uint32_t) { return LOOKUP2_CALLS; }
  static uint64_t hash(const unsigned char* key, std::size_t len) {
    const auto n = static_cast<uint32_t>(len);
    return uint64_t{lookup2::hash(key, n, prime_table[0])} << 32 | lookup2::hash(key, n, prime_table[1]);
  }
  // Lanes for 13-byte keys, one pass per half: pass p hashes with seed
  // prime_table[p], 0 the high half.
  static constexpr bool LANES = true;
  static constexpr std::size_t PASSES = 2;
  static uint32_t pass_seed(std::size_t pass) { return prime_table[pass]; }
  static uint64_t join(const uint32_t* halves[PASSES], std::size_t j) { return uint64_t{halves[0][j]} << 32 | halves[1][j]; }
};

// onemem's hashing: the word from lookup2 seeded prime_table[8] modulo the
// word count, bit i from lookup2 seeded prime_table[i] modulo 64.
struct OnememLookup2 {
  static constexpr const char* NAME = "lookup2_per_bit";
  static constexpr bool PER_BIT = true;
  static constexpr uint32_t SELECTOR_PRIME_INDEX = 8;
  static constexpr HashKind KIND = HashKind::lookup2;
  static constexpr uint32_t count(uint32_t k) { return k + 1; }
  static uint32_t selector(const unsigned char* key, std::size_t len) {
    return lookup2::hash(key, static_cast<uint32_t>(len), prime_table[SELECTOR_PRIME_INDEX]);
  }
  static uint32_t bit(const unsigned char* key, std::size_t len, uint32_t i) {
    return lookup2::hash(key, static_cast<uint32_t>(len), prime_table[i]);
  }
};

// A value in [0, range) from a 32-bit hash, by multiply and shift (Lemire's
// fastrange): no division, and the high bits of x choose.
constexpr uint32_t fastrange32(uint32_t x, uint32_t range) {
  return static_cast<uint32_t>((uint64_t{x} * range) >> 32);
}

// Next bit-position word: an odd multiplier spreads every bit of x over the
// top bits that the designs read (the golden-ratio constant).
inline constexpr uint32_t REHASH = 0x9E3779B9u;

// Largest k the Bloom designs take.
inline constexpr uint32_t MAX_K = 32;

}  // namespace peers

}  // namespace filter_bench
