// Portable bulk counts. Level by level: hash object i runs over the keys of a
// block that passed hash objects 0 to i-1, and the survivors are kept with a
// store and an add, never a branch. The per-key loop stops at a bit that is
// set about half the time, a branch no predictor learns; here the keys'
// hashes are independent and overlap in the pipeline.
#include <algorithm>
#include <cstddef>

#include "core/lookup2.h"
#include "filters/internal/bloom_layout.h"
#include "filters/internal/bulk_kernels.h"
#include "filters/internal/fast_mod.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/twinbit_layout.h"

namespace filter_bench {

namespace bulk {
namespace {

// Out of line at every call, as the counts were measured: left to itself
// the compiler inlines it into some loops and not others, depending on the
// code around it.
[[gnu::noinline]] uint32_t hash13(const unsigned char* key, uint32_t seed) { return lookup2::hash(key, KEY_LEN, seed); }

const unsigned char* key_at(const unsigned char* keys, uint32_t i) { return keys + std::size_t{i} * KEY_LEN; }

Tally count_bloom_scalar(const BloomArgs& args, const unsigned char* keys, uint32_t count) {
  Tally tally;
  if (args.k == 0) {
    tally.positives = count;
    return tally;
  }
  const FastMod reduce(args.m);  // bloom::position, by multiplication
  const uint8_t* const bits = args.bits;
  auto bit_of = [&](const unsigned char* key, uint32_t seed) { return bloom::bit_set(bits, reduce(hash13(key, seed))); };
  uint32_t live[BLOCK];  // block-relative numbers of the keys still answering 1
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const unsigned char* const block = key_at(keys, start);
    const uint32_t n = std::min(BLOCK, count - start);
    uint32_t s = 0;
    for (uint32_t j = 0; j < n; ++j) {
      live[s] = j;
      s += bit_of(key_at(block, j), args.seeds[0]);
    }
    tally.accesses += n;
    for (uint32_t i = 1; i < args.k && s > 0; ++i) {
      tally.accesses += s;
      uint32_t kept = 0;
      for (uint32_t r = 0; r < s; ++r) {
        const uint32_t j = live[r];
        live[kept] = j;
        kept += bit_of(key_at(block, j), args.seeds[i]);
      }
      s = kept;
    }
    tally.positives += s;
  }
  return tally;
}

Tally count_onemem_scalar(const OneMemArgs& args, const unsigned char* keys, uint32_t count) {
  Tally tally;
  if (args.k == 0) {  // the selector's word is read but no bit tested
    tally.positives = count;
    return tally;
  }
  const FastMod reduce(args.word_count);
  uint32_t live[BLOCK];
  uint64_t word[BLOCK];  // the key's word, read once
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const unsigned char* const block = key_at(keys, start);
    const uint32_t n = std::min(BLOCK, count - start);
    for (uint32_t j = 0; j < n; ++j) {
      live[j] = j;
      word[j] = args.words[onemem::word_index(hash13(key_at(block, j), args.selector_seed), reduce)];
    }
    uint32_t s = n;
    for (uint32_t i = 0; i < args.k && s > 0; ++i) {
      uint32_t kept = 0;
      for (uint32_t r = 0; r < s; ++r) {
        const uint32_t j = live[r];
        const uint64_t x = word[r];
        live[kept] = j;
        word[kept] = x;
        kept += onemem::bit_set(x, onemem::bit_number(hash13(key_at(block, j), args.seeds[i])));
      }
      s = kept;
    }
    tally.positives += s;
  }
  return tally;
}

// The first pass computes the offset and tests both bits of the first word
// (bit p alone would let most keys through: see TwinBitProbe in
// bulk_lanes.h).
Tally count_twinbit_scalar(const TwinBitArgs& args, const unsigned char* keys, uint32_t count) {
  Tally tally;
  if (args.k == 0) {
    tally.positives = count;
    return tally;
  }
  const FastMod reduce(args.word_count);
  uint32_t live[BLOCK];
  uint32_t carried[BLOCK];  // the offset
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const unsigned char* const block = key_at(keys, start);
    const uint32_t n = std::min(BLOCK, count - start);
    uint32_t s = 0;
    for (uint32_t j = 0; j < n; ++j) {
      const unsigned char* const key = key_at(block, j);
      const uint32_t o = twinbit::offset(hash13(key, args.seeds[args.k]));
      const uint32_t h = hash13(key, args.seeds[0]);
      const uint64_t x = args.words[twinbit::word_index(h, reduce)];
      const uint32_t p = twinbit::first_bit(h);
      live[s] = j;
      carried[s] = o;
      s += twinbit::both_set(x, p, o);
    }
    tally.accesses += n;
    for (uint32_t i = 1; i < args.k && s > 0; ++i) {
      tally.accesses += s;
      uint32_t kept = 0;
      for (uint32_t r = 0; r < s; ++r) {
        const uint32_t j = live[r], o = carried[r];
        live[kept] = j;
        carried[kept] = o;
        const uint32_t h = hash13(key_at(block, j), args.seeds[i]);
        const uint64_t x = args.words[twinbit::word_index(h, reduce)];
        const uint32_t p = twinbit::first_bit(h);
        kept += twinbit::both_set(x, p, o);
      }
      s = kept;
    }
    tally.positives += s;
  }
  return tally;
}

void hash_keys_scalar(const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out) {
  for (uint32_t i = 0; i < count; ++i) out[i] = hash13(key_at(keys, i), seed);
}

void remainders_scalar(const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out) {
  const Divisor divisor(d);
  for (uint32_t i = 0; i < count; ++i) out[i] = divisor.remainder(x[i]);
}

}  // namespace

const Kernels& scalar_kernels() {
  static constexpr Kernels kernels{&count_bloom_scalar, &count_onemem_scalar, &count_twinbit_scalar,
                                   &hash_keys_scalar, &remainders_scalar};
  return kernels;
}

}  // namespace bulk

}  // namespace filter_bench
