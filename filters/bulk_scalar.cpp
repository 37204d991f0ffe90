// Portable bulk counts. Level by level: hash object i runs over the keys of a
// block that passed hash objects 0 to i-1, and the survivors are kept with a
// store and an add, never a branch. The per-key loop stops at a bit that is
// set about half the time, a branch no predictor learns; here the keys'
// hashes are independent and overlap in the pipeline.
#include <algorithm>
#include <cstddef>
#include <cstring>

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

// ---- Batched queries: the same levels, with the key numbers kept ----

// ahead(from, to) and behind(from, to) over [0, s): with prefetch in chunks
// of PREFETCH_CHUNK, ahead one chunk in front of behind, so the lines that
// ahead asks for arrive while behind probes the chunk before; without, each
// over the whole range at once. behind may compress the keys it keeps to the
// front: it writes only below the chunk it reads, which ahead has left.
template <class Ahead, class Behind>
void two_passes(uint32_t s, bool prefetch, Ahead&& ahead, Behind&& behind) {
  if (s == 0) return;
  const uint32_t chunk = prefetch ? PREFETCH_CHUNK : s;
  ahead(0, std::min(chunk, s));
  for (uint32_t from = 0; from < s; from += chunk) {
    const uint32_t next = from + chunk;
    if (next < s) ahead(next, std::min(next + chunk, s));
    behind(from, std::min(next, s));
  }
}

// The answers of a block: 1 for the s keys still live, 0 for the others.
void answer_block(uint8_t* answers, uint32_t n, const uint32_t* live, uint32_t s) {
  std::memset(answers, 0, n);
  for (uint32_t r = 0; r < s; ++r) answers[live[r]] = 1;
}

Tally all_answer_one(uint8_t* answers, uint32_t count) {
  if (count > 0) std::memset(answers, 1, count);
  return {count, 0};
}

Tally query_bloom_scalar(const BloomArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                         bool prefetch) {
  if (args.k == 0) return all_answer_one(answers, count);
  Tally tally;
  const FastMod reduce(args.m);
  const uint8_t* const bits = args.bits;
  uint32_t live[BLOCK];
  uint32_t position[BLOCK];  // of the live key r, from ahead to behind
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const unsigned char* const block = key_at(keys, start);
    const uint32_t n = std::min(BLOCK, count - start);
    for (uint32_t j = 0; j < n; ++j) live[j] = j;
    uint32_t s = n;
    for (uint32_t i = 0; i < args.k && s > 0; ++i) {
      tally.accesses += s;
      uint32_t kept = 0;
      two_passes(
          s, prefetch,
          [&](uint32_t from, uint32_t to) {
            for (uint32_t r = from; r < to; ++r) {
              position[r] = reduce(hash13(key_at(block, live[r]), args.seeds[i]));
              if (prefetch) __builtin_prefetch(bits + bloom::byte_index(position[r]));
            }
          },
          [&](uint32_t from, uint32_t to) {
            for (uint32_t r = from; r < to; ++r) {
              const uint32_t j = live[r];
              live[kept] = j;
              kept += bloom::bit_set(bits, position[r]);
            }
          });
      s = kept;
    }
    answer_block(answers + start, n, live, s);
    tally.positives += s;
  }
  return tally;
}

Tally query_onemem_scalar(const OneMemArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                          bool prefetch) {
  if (args.k == 0) return all_answer_one(answers, count);
  Tally tally;
  const FastMod reduce(args.word_count);
  uint32_t live[BLOCK];
  uint32_t index[BLOCK];  // the key's word number
  uint64_t word[BLOCK];   // the key's word, read once
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const unsigned char* const block = key_at(keys, start);
    const uint32_t n = std::min(BLOCK, count - start);
    for (uint32_t j = 0; j < n; ++j) live[j] = j;
    two_passes(
        n, prefetch,
        [&](uint32_t from, uint32_t to) {
          for (uint32_t j = from; j < to; ++j) {
            index[j] = onemem::word_index(hash13(key_at(block, j), args.selector_seed), reduce);
            if (prefetch) __builtin_prefetch(args.words + index[j]);
          }
        },
        [&](uint32_t from, uint32_t to) {
          for (uint32_t j = from; j < to; ++j) word[j] = args.words[index[j]];
        });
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
    answer_block(answers + start, n, live, s);
    tally.positives += s;
  }
  return tally;
}

Tally query_twinbit_scalar(const TwinBitArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                           bool prefetch) {
  if (args.k == 0) return all_answer_one(answers, count);
  Tally tally;
  const FastMod reduce(args.word_count);
  uint32_t live[BLOCK];
  uint32_t carried[BLOCK];  // the offset
  uint32_t hash[BLOCK];     // of the live key r, from ahead to behind
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const unsigned char* const block = key_at(keys, start);
    const uint32_t n = std::min(BLOCK, count - start);
    for (uint32_t j = 0; j < n; ++j) live[j] = j;
    uint32_t s = n;
    for (uint32_t i = 0; i < args.k && s > 0; ++i) {
      tally.accesses += s;
      uint32_t kept = 0;
      two_passes(
          s, prefetch,
          [&](uint32_t from, uint32_t to) {
            for (uint32_t r = from; r < to; ++r) {
              const unsigned char* const key = key_at(block, live[r]);
              if (i == 0) carried[r] = twinbit::offset(hash13(key, args.seeds[args.k]));
              hash[r] = hash13(key, args.seeds[i]);
              if (prefetch) __builtin_prefetch(args.words + twinbit::word_index(hash[r], reduce));
            }
          },
          [&](uint32_t from, uint32_t to) {
            for (uint32_t r = from; r < to; ++r) {
              const uint32_t j = live[r], o = carried[r], h = hash[r];
              live[kept] = j;
              carried[kept] = o;
              const uint64_t x = args.words[twinbit::word_index(h, reduce)];
              kept += twinbit::both_set(x, twinbit::first_bit(h), o);
            }
          });
      s = kept;
    }
    answer_block(answers + start, n, live, s);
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
  static constexpr Kernels kernels{&count_bloom_scalar,  &count_onemem_scalar,  &count_twinbit_scalar,
                                   &query_bloom_scalar,  &query_onemem_scalar,  &query_twinbit_scalar,
                                   &hash_keys_scalar,    &remainders_scalar};
  return kernels;
}

}  // namespace bulk

}  // namespace filter_bench
