// The level-by-level bulk count over vector lanes, shared by the AVX2 and
// AVX-512 kernels. Internal to the filters library.
//
// A kernel source defines BULK_TARGET (its target attribute) and a lane type
// L, includes this header and instantiates the templates at the end with L.
// Everything here is a template on L, so the instantiations of two kernels,
// compiled for different processors, never share a symbol.
//
// L gives, all static and BULK_TARGET:
//   vec, LANES, GROUPS    a register of LANES 32-bit lanes; GROUPS registers
//                         of keys are hashed side by side
//   Keys                  {vec a, b, c, d}: keys in lanes (below)
//   set1, add, load       broadcast, lane-wise add, unaligned load
//   mix_step<SHIFT>       x = (x - y - z) ^ (z << SHIFT, or >> -SHIFT)
//   load_keys             keys first .. first + LANES - 1 of a range into
//                         lanes; lanes past the range hold zero
//                         keys, and only the range is read
//   Pick, pick, store_picked
//                         the lanes of a mask moved to the front of a store
//                         that writes LANES lanes' room
//   remainder             x % d lane by lane for a VectorDivisor<L> (below),
//                         as Divisor::remainder
//   byte_bit_set<ORDER>   lanes whose bit p is set: byte p / 8, bit number
//                         p % 8 counted in ORDER
//   gather_words          words[index] of every lane as low and high halves
//   word_bit_set<ORDER>   lanes whose word has bit number b % 64, counted in
//                         ORDER
// The probes below take the byte, word and bit numbers, the bit order and
// the offsets from the filters' layouts (bloom_layout.h, onemem_layout.h,
// twinbit_layout.h); the lanes compute p / 8, p % 8 and b % 64 as shifts and
// masks.
//   load_first, store_first
//                         the first n lanes from / to memory, nothing else
//   store                 all lanes to memory, unaligned
// Lane masks are uint32_t, bit l for lane l.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/lookup2.h"
#include "filters/internal/bit_order.h"
#include "filters/internal/bloom_layout.h"
#include "filters/internal/bulk_kernels.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/twinbit_layout.h"

#ifndef BULK_TARGET
#error "define BULK_TARGET before including bulk_lanes.h"
#endif

namespace filter_bench {

namespace bulk::lanes {

static_assert(bloom::BYTE_BITS == 8 && onemem::WORD_BITS == 64 && twinbit::WORD_BITS == 64,
              "the lanes take p / 8, p % 8 and b % 64 as shifts and masks");

template <class L>
using vec = typename L::vec;

// Keys in lanes, L::Keys = {vec a, b, c, d}: a and b are the lookup2 state
// words after the first 12-byte block is added (golden ratio + bytes 0-3,
// + bytes 4-7), c holds bytes 8-11 (the seed is added per hash object) and d
// byte 12.
template <class L>
using Keys = typename L::Keys;

template <class L>
using Groups = vec<L>[L::GROUPS];

template <class L>
using Masks = uint32_t[L::GROUPS];

// A Divisor for every lane: magic number and divisor broadcast, the shifts
// as counts for the vector shifts.
template <class L>
struct VectorDivisor {
  vec<L> magic, d;
  __m128i shift1, shift2;
};

template <class L>
BULK_TARGET inline VectorDivisor<L> vector_divisor(const Divisor& v) {
  return {L::set1(v.magic), L::set1(v.d), _mm_cvtsi32_si128(static_cast<int>(v.shift1)),
          _mm_cvtsi32_si128(static_cast<int>(v.shift2))};
}

// The block's buffers: lane arrays of the keys still answering 1, with
// slack for the full-width loads and stores of the last step.
template <class L>
struct Buffers {
  static constexpr uint32_t SIZE = BLOCK + L::GROUPS * L::LANES;
  alignas(64) uint32_t a[SIZE];
  alignas(64) uint32_t b[SIZE];
  alignas(64) uint32_t c[SIZE];
  alignas(64) uint32_t d[SIZE];
  alignas(64) uint32_t x[SIZE];  // values a filter carries per key
  alignas(64) uint32_t y[SIZE];
};

// The lookup2 mix of N chains, step by step across them: one chain's mix
// is a chain of 9 dependent steps, and chains side by side fill the
// pipeline.
template <class L, uint32_t N>
BULK_TARGET inline void mix(vec<L> (&a)[N], vec<L> (&b)[N], vec<L> (&c)[N]) {
#define BULK_STEP(X, Y, Z, S) \
  for (uint32_t g = 0; g < N; ++g) X[g] = L::template mix_step<S>(X[g], Y[g], Z[g]);
  BULK_STEP(a, b, c, -13)
  BULK_STEP(b, c, a, 8)
  BULK_STEP(c, a, b, -13)
  BULK_STEP(a, b, c, -12)
  BULK_STEP(b, c, a, 16)
  BULK_STEP(c, a, b, -5)
  BULK_STEP(a, b, c, -3)
  BULK_STEP(b, c, a, 10)
  BULK_STEP(c, a, b, -15)
#undef BULK_STEP
}

// lookup2 of the groups' 13-byte keys for S seeds at once, c starting at
// seed[s]: the block, the left-over count 1 and byte 12 into a, the final
// mix. The GROUPS * S chains run side by side.
template <class L, uint32_t S>
BULK_TARGET inline void hash13_seeds(const Keys<L> (&k)[L::GROUPS], const vec<L> (&seed)[S], Groups<L> (&out)[S]) {
  constexpr uint32_t G = L::GROUPS;
  vec<L> a[G * S], b[G * S], c[G * S];
  for (uint32_t s = 0; s < S; ++s)
    for (uint32_t g = 0; g < G; ++g) {
      a[s * G + g] = k[g].a;
      b[s * G + g] = k[g].b;
      c[s * G + g] = L::add(k[g].c, seed[s]);
    }
  mix<L, G * S>(a, b, c);
  for (uint32_t s = 0; s < S; ++s)
    for (uint32_t g = 0; g < G; ++g) {
      c[s * G + g] = L::add(c[s * G + g], L::set1(1));
      a[s * G + g] = L::add(a[s * G + g], k[g].d);
    }
  mix<L, G * S>(a, b, c);
  for (uint32_t s = 0; s < S; ++s)
    for (uint32_t g = 0; g < G; ++g) out[s][g] = c[s * G + g];
}

// lookup2 of the groups' keys with one seed.
template <class L>
BULK_TARGET inline void hash13(const Keys<L> (&k)[L::GROUPS], vec<L> seed, Groups<L>& out) {
  const vec<L> seeds[1] = {seed};
  Groups<L> h[1];
  hash13_seeds<L, 1>(k, seeds, h);
  for (uint32_t g = 0; g < L::GROUPS; ++g) out[g] = h[0][g];
}

// The range is read once, from memory: the first pass asks for its keys
// 4 KiB ahead (2-7% faster on the Zen 1 machine than the hardware
// prefetcher alone). Lines past the range are not asked for.
inline constexpr std::size_t PREFETCH_AHEAD = 4096;

template <class L>
BULK_TARGET inline void prefetch_keys(const unsigned char* keys, uint32_t count, uint32_t first, uint32_t n) {
  const std::size_t end = std::size_t{count} * KEY_LEN;
  const std::size_t from = std::size_t{first} * KEY_LEN + PREFETCH_AHEAD;
  for (std::size_t at = from; at < from + std::size_t{n} * KEY_LEN && at < end; at += 64)
    _mm_prefetch(reinterpret_cast<const char*>(keys + at), _MM_HINT_T0);
}

// Lanes 0 .. left-1 (all of them when left >= LANES).
template <class L>
constexpr uint32_t lanes_below(uint32_t left) {
  static_assert(L::LANES < 32);
  return (1u << (left >= L::LANES ? L::LANES : left)) - 1;
}

// The lanes of the group starting at at that hold one of s keys.
template <class L>
constexpr uint32_t lanes_left(uint32_t s, uint32_t at) {
  return at >= s ? 0 : lanes_below<L>(s - at);
}

// ---- The level-by-level count, shared by the three filters ----
//
// A Probe gives, for the groups of keys of one step:
//   first(k, x, y, mask): the first pass over keys read from the range,
//     standing for hash object 0; stores per-key values to carry in x and y
//     and the lanes that go on in mask;
//   test(h, x, y, mask): the lanes that pass the hash object whose hash is h.
// CARRIED says how many of x, y are carried, COUNTS whether first and tests
// count one access per key tested.

template <class L, class Probe>
BULK_TARGET inline uint32_t store_group_picked(Buffers<L>& buf, uint32_t at, const Keys<L>& k, vec<L> x, vec<L> y,
                                               uint32_t mask) {
  const typename L::Pick pick = L::pick(mask);
  L::store_picked(buf.a + at, k.a, pick);
  L::store_picked(buf.b + at, k.b, pick);
  L::store_picked(buf.c + at, k.c, pick);
  L::store_picked(buf.d + at, k.d, pick);
  if constexpr (Probe::CARRIED >= 1) L::store_picked(buf.x + at, x, pick);
  if constexpr (Probe::CARRIED >= 2) L::store_picked(buf.y + at, y, pick);
  return static_cast<uint32_t>(__builtin_popcount(mask));
}

// One pass over the s keys still answering 1: hash object i and its test,
// the keys that pass compressed in place (a group is stored at or before
// where it was read). Returns how many pass.
template <class L, class Probe>
BULK_TARGET inline uint32_t refine(Buffers<L>& buf, uint32_t s, const Probe& probe, uint32_t i) {
  constexpr uint32_t G = L::GROUPS;
  const vec<L> seed = L::set1(probe.seeds[i]);
  uint32_t kept = 0;
  for (uint32_t j = 0; j < s; j += G * L::LANES) {
    Keys<L> k[G];
    Groups<L> x, y, h;
    Masks<L> mask;
    for (uint32_t g = 0; g < G; ++g) {
      const uint32_t at = j + g * L::LANES;
      k[g] = {L::load(buf.a + at), L::load(buf.b + at), L::load(buf.c + at), L::load(buf.d + at)};
      if constexpr (Probe::CARRIED >= 1) x[g] = L::load(buf.x + at);
      if constexpr (Probe::CARRIED >= 2) y[g] = L::load(buf.y + at);
    }
    hash13<L>(k, seed, h);
    probe.test(h, x, y, mask);
    for (uint32_t g = 0; g < G; ++g)
      kept += store_group_picked<L, Probe>(buf, kept, k[g], x[g], y[g], mask[g] & lanes_left<L>(s, j + g * L::LANES));
  }
  return kept;
}

// The count over a range, block by block: the first pass over the block's
// keys, then one pass per further hash object over the keys still
// answering 1.
template <class L, class Probe>
BULK_TARGET inline Tally count_levels(const Probe& probe, uint32_t levels, const unsigned char* keys,
                                      uint32_t count) {
  constexpr uint32_t G = L::GROUPS;
  constexpr uint32_t STEP = G * L::LANES;
  static thread_local Buffers<L> buf{};
  Tally tally;
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const uint32_t n = count - start < BLOCK ? count - start : BLOCK;
    uint32_t s = 0;
    for (uint32_t j = 0; j < n; j += STEP) {
      Keys<L> k[G];
      Groups<L> x, y;
      Masks<L> mask;
      prefetch_keys<L>(keys, count, start + j, STEP);
      for (uint32_t g = 0; g < G; ++g) k[g] = L::load_keys(keys, start + j + g * L::LANES, count);
      probe.first(k, x, y, mask);
      for (uint32_t g = 0; g < G; ++g)
        s += store_group_picked<L, Probe>(buf, s, k[g], x[g], y[g], mask[g] & lanes_left<L>(n, j + g * L::LANES));
    }
    if constexpr (Probe::COUNTS) tally.accesses += n;
    for (uint32_t i = 1; i < levels && s > 0; ++i) {
      if constexpr (Probe::COUNTS) tally.accesses += s;
      s = refine<L>(buf, s, probe, i);
    }
    tally.positives += s;
  }
  return tally;
}

// ---- Batched queries: the same levels, with each key's number ----
//
// The block's buffers carry the key's number in the block (n) beside its
// words, so the keys left after the last level are the ones answering 1.
// For arrays past the L2 cache a level interleaves two passes
// (prefetched_level): one hashes a step of keys, keeps the hash values in h
// and their cells in cell and asks for those bytes or words; the other,
// LANES_PREFETCH_AHEAD keys behind, probes them. When the later levels read
// no memory (onemem) the first level's probe runs them all, so their hashing
// overlaps the reads of the keys ahead. A Probe adds for this:
//   LEVELS_READ: whether the levels after the first read the array;
//   first_hash(k, x, y, h): the first level's hashing, what it carries in x
//     and y and the value whose cell is read in h;
//   cell(h): the byte or word a hash value reads;
//   first_probe(h, cell, x, y, mask): the first level's test on those;
//   test_at(h, cell, x, y, mask): test with the cells computed ahead;
//   prefetch(cell, lanes): asks for the cells in the given lanes.

template <class L>
struct BatchBuffers : Buffers<L> {
  alignas(64) uint32_t n[Buffers<L>::SIZE];  // the key's number in the block
  alignas(64) uint32_t h[Buffers<L>::SIZE];     // hash values, from the hashing pass to the probing one
  alignas(64) uint32_t cell[Buffers<L>::SIZE];  // and the cells they read (cell(h)), computed once
};

// cells[index >> shift] of the given lanes asked for, into L1.
template <class L, class Cell>
BULK_TARGET inline void prefetch_cells(const Cell* cells, vec<L> index, uint32_t lanes, uint32_t shift) {
  alignas(64) uint32_t at[L::LANES];
  L::store(at, index);
  for (; lanes != 0; lanes &= lanes - 1)
    _mm_prefetch(reinterpret_cast<const char*>(cells + (at[__builtin_ctz(lanes)] >> shift)), _MM_HINT_T0);
}

// Lanes first .. first + LANES - 1 as numbers.
template <class L>
BULK_TARGET inline vec<L> numbers_from(uint32_t first) {
  alignas(64) static constexpr uint32_t IOTA[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static_assert(L::LANES <= 16);
  return L::add(L::load(IOTA), L::set1(first));
}

template <class L, class Probe>
BULK_TARGET inline uint32_t store_numbered_picked(BatchBuffers<L>& buf, uint32_t at, const Keys<L>& k, vec<L> x,
                                                  vec<L> y, vec<L> n, uint32_t mask) {
  L::store_picked(buf.n + at, n, L::pick(mask));
  return store_group_picked<L, Probe>(buf, at, k, x, y, mask);
}

// The keys of group g of step j in the buffers, with what they carry.
template <class L, class Probe>
BULK_TARGET inline void load_group(const BatchBuffers<L>& buf, uint32_t at, Keys<L>& k, vec<L>& x, vec<L>& y,
                                   vec<L>& n) {
  k = {L::load(buf.a + at), L::load(buf.b + at), L::load(buf.c + at), L::load(buf.d + at)};
  if constexpr (Probe::CARRIED >= 1) x = L::load(buf.x + at);
  if constexpr (Probe::CARRIED >= 2) y = L::load(buf.y + at);
  n = L::load(buf.n + at);
}

// refine with the key numbers: hash object i over the s live keys.
template <class L, class Probe>
BULK_TARGET inline uint32_t refine_numbered(BatchBuffers<L>& buf, uint32_t s, const Probe& probe, uint32_t i) {
  constexpr uint32_t G = L::GROUPS;
  const vec<L> seed = L::set1(probe.seeds[i]);
  uint32_t kept = 0;
  for (uint32_t j = 0; j < s; j += G * L::LANES) {
    Keys<L> k[G];
    Groups<L> x, y, n, h;
    Masks<L> mask;
    for (uint32_t g = 0; g < G; ++g) load_group<L, Probe>(buf, j + g * L::LANES, k[g], x[g], y[g], n[g]);
    hash13<L>(k, seed, h);
    probe.test(h, x, y, mask);
    for (uint32_t g = 0; g < G; ++g)
      kept += store_numbered_picked<L, Probe>(buf, kept, k[g], x[g], y[g], n[g],
                                              mask[g] & lanes_left<L>(s, j + g * L::LANES));
  }
  return kept;
}

// The hashing pass of a prefetching level over buffer places [from, to) of
// s: level 0 reads the block's keys from the range (block start, n keys)
// and stores them in place, a later level i hashes the live keys.
template <class L, class Probe, bool FIRST>
BULK_TARGET inline void hash_ahead(BatchBuffers<L>& buf, const Probe& probe, uint32_t i, const unsigned char* keys,
                                   uint32_t count, uint32_t start, uint32_t s, uint32_t from, uint32_t to) {
  constexpr uint32_t G = L::GROUPS;
  constexpr uint32_t STEP = G * L::LANES;
  const vec<L> seed = L::set1(probe.seeds[i]);
  for (uint32_t j = from; j < to; j += STEP) {
    Keys<L> k[G];
    Groups<L> x, y, h;
    if constexpr (FIRST) {
      prefetch_keys<L>(keys, count, start + j, STEP);
      for (uint32_t g = 0; g < G; ++g) k[g] = L::load_keys(keys, start + j + g * L::LANES, count);
      probe.first_hash(k, x, y, h);
    } else {
      for (uint32_t g = 0; g < G; ++g) {
        const uint32_t at = j + g * L::LANES;
        k[g] = {L::load(buf.a + at), L::load(buf.b + at), L::load(buf.c + at), L::load(buf.d + at)};
      }
      hash13<L>(k, seed, h);
    }
    for (uint32_t g = 0; g < G; ++g) {
      const uint32_t at = j + g * L::LANES;
      if constexpr (FIRST) {
        L::store(buf.a + at, k[g].a);
        L::store(buf.b + at, k[g].b);
        L::store(buf.c + at, k[g].c);
        L::store(buf.d + at, k[g].d);
        if constexpr (Probe::CARRIED >= 1) L::store(buf.x + at, x[g]);
        if constexpr (Probe::CARRIED >= 2) L::store(buf.y + at, y[g]);
        if constexpr (Probe::LEVELS_READ) L::store(buf.n + at, numbers_from<L>(at));  // else ALL: no numbers read
      }
      const vec<L> cell = probe.cell(h[g]);
      L::store(buf.h + at, h[g]);
      L::store(buf.cell + at, cell);
      probe.prefetch(cell, lanes_left<L>(s, at));
    }
  }
}

// The answers of n lanes (n <= LANES) from a lane mask, one byte each.
template <class L>
BULK_TARGET inline void store_answers(uint8_t* out, uint32_t mask, uint32_t n) {
  struct Spread {
    uint64_t bytes[256];  // bit l of the index as byte l
  };
  static constexpr Spread SPREAD = [] {
    Spread t{};
    for (uint32_t m = 0; m < 256; ++m)
      for (uint32_t l = 0; l < 8; ++l) t.bytes[m] |= uint64_t{(m >> l) & 1} << (8 * l);
    return t;
  }();
  static_assert(L::LANES % 8 == 0);
  if (n == L::LANES) {
    for (uint32_t at = 0; at < L::LANES; at += 8) std::memcpy(out + at, &SPREAD.bytes[(mask >> at) & 0xFF], 8);
  } else {
    for (uint32_t l = 0; l < n; ++l) out[l] = static_cast<uint8_t>((mask >> l) & 1);
  }
}

// The probing pass over [from, to) of s, the kept keys stored from kept on.
// ALL: the first level of a probe whose later levels read nothing also runs
// those levels, hash object 1 .. levels - 1 on the word it loaded, while the
// next keys' words are on their way, and writes the block's answers to out
// (the keys are still in block order); kept counts the ones. NUMBERS: only
// the key numbers are kept (no level follows).
template <class L, class Probe, bool FIRST, bool ALL, bool NUMBERS>
BULK_TARGET inline uint32_t probe_behind(BatchBuffers<L>& buf, const Probe& probe, uint32_t levels, uint32_t s,
                                         uint32_t from, uint32_t to, uint32_t kept, uint8_t* out) {
  constexpr uint32_t G = L::GROUPS;
  for (uint32_t j = from; j < to; j += G * L::LANES) {
    Keys<L> k[G];
    Groups<L> x, y, n, h, cell;
    Masks<L> mask;
    for (uint32_t g = 0; g < G; ++g) {
      const uint32_t at = j + g * L::LANES;
      cell[g] = L::load(buf.cell + at);
      if constexpr (ALL) {
        k[g] = {L::load(buf.a + at), L::load(buf.b + at), L::load(buf.c + at), L::load(buf.d + at)};
        x[g] = L::load(buf.x + at);
        y[g] = L::load(buf.y + at);
      } else if constexpr (NUMBERS) {
        n[g] = L::load(buf.n + at);
        if constexpr (Probe::CARRIED >= 1) x[g] = L::load(buf.x + at);
        if constexpr (Probe::CARRIED >= 2) y[g] = L::load(buf.y + at);
      } else {
        load_group<L, Probe>(buf, at, k[g], x[g], y[g], n[g]);
      }
      h[g] = L::load(buf.h + at);
    }
    if constexpr (FIRST)
      probe.first_probe(h, cell, x, y, mask);
    else
      probe.test_at(h, cell, x, y, mask);
    if constexpr (ALL) {
      for (uint32_t i = 1; i < levels; ++i) {
        uint32_t any = 0;
        for (uint32_t g = 0; g < G; ++g) any |= mask[g];
        if (any == 0) break;
        Masks<L> more;
        hash13<L>(k, L::set1(probe.seeds[i]), h);
        probe.test(h, x, y, more);
        for (uint32_t g = 0; g < G; ++g) mask[g] &= more[g];
      }
    }
    for (uint32_t g = 0; g < G; ++g) {
      const uint32_t at = j + g * L::LANES;
      const uint32_t live = mask[g] & lanes_left<L>(s, at);
      if constexpr (ALL) {
        if (at < s) store_answers<L>(out + at, live, s - at < L::LANES ? s - at : L::LANES);
        kept += static_cast<uint32_t>(__builtin_popcount(live));
      } else if constexpr (NUMBERS) {
        L::store_picked(buf.n + kept, n[g], L::pick(live));
        kept += static_cast<uint32_t>(__builtin_popcount(live));
      } else {
        kept += store_numbered_picked<L, Probe>(buf, kept, k[g], x[g], y[g], n[g], live);
      }
    }
  }
  return kept;
}

// One level over the s live keys, the hashing pass AHEAD keys in front of
// the probing one: each step hashes one step of keys and asks for their
// cells, then probes the step whose cells were asked for AHEAD keys before
// (the probe stores only below where it reads). Returns the keys kept.
template <class L, class Probe, bool FIRST, bool ALL, bool NUMBERS>
BULK_TARGET inline uint32_t prefetched_level(BatchBuffers<L>& buf, const Probe& probe, uint32_t i, uint32_t levels,
                                             const unsigned char* keys, uint32_t count, uint32_t start, uint32_t s,
                                             uint8_t* out = nullptr) {
  constexpr uint32_t STEP = L::GROUPS * L::LANES;
  constexpr uint32_t AHEAD = (LANES_PREFETCH_AHEAD + STEP - 1) / STEP * STEP;
  const auto until = [s](uint32_t end) { return end < s ? end : s; };
  hash_ahead<L, Probe, FIRST>(buf, probe, i, keys, count, start, s, 0, until(AHEAD));
  uint32_t kept = 0;
  for (uint32_t from = 0; from < s; from += STEP) {
    const uint32_t ahead = from + AHEAD;
    if (ahead < s) hash_ahead<L, Probe, FIRST>(buf, probe, i, keys, count, start, s, ahead, until(ahead + STEP));
    kept = probe_behind<L, Probe, FIRST, ALL, NUMBERS>(buf, probe, levels, s, from, until(from + STEP), kept, out);
  }
  return kept;
}

// The batched query over a range, block by block; the tally as
// count_levels'.
template <class L, class Probe>
BULK_TARGET inline Tally answer_levels(const Probe& probe, uint32_t levels, const unsigned char* keys, uint32_t count,
                                       uint8_t* answers, bool prefetch) {
  constexpr uint32_t G = L::GROUPS;
  constexpr uint32_t STEP = G * L::LANES;
  static thread_local BatchBuffers<L> buf{};
  Tally tally;
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const uint32_t n = count - start < BLOCK ? count - start : BLOCK;
    uint32_t s = 0;
    if constexpr (Probe::COUNTS) tally.accesses += n;
    if (prefetch) {
      if constexpr (!Probe::LEVELS_READ) {
        tally.positives += prefetched_level<L, Probe, true, true, true>(buf, probe, 0, levels, keys, count, start, n,
                                                                        answers + start);
        continue;  // the level wrote the answers
      } else if (levels == 1)
        s = prefetched_level<L, Probe, true, false, true>(buf, probe, 0, levels, keys, count, start, n);
      else
        s = prefetched_level<L, Probe, true, false, false>(buf, probe, 0, levels, keys, count, start, n);
    } else {
      for (uint32_t j = 0; j < n; j += STEP) {
        Keys<L> k[G];
        Groups<L> x, y;
        Masks<L> mask;
        prefetch_keys<L>(keys, count, start + j, STEP);
        for (uint32_t g = 0; g < G; ++g) k[g] = L::load_keys(keys, start + j + g * L::LANES, count);
        probe.first(k, x, y, mask);
        for (uint32_t g = 0; g < G; ++g) {
          const uint32_t at = j + g * L::LANES;
          s += store_numbered_picked<L, Probe>(buf, s, k[g], x[g], y[g], numbers_from<L>(at),
                                               mask[g] & lanes_left<L>(n, at));
        }
      }
    }
    for (uint32_t i = 1; i < levels && s > 0; ++i) {
      if constexpr (Probe::COUNTS) tally.accesses += s;
      if (prefetch && Probe::LEVELS_READ) {
        if (i + 1 == levels)
          s = prefetched_level<L, Probe, false, false, true>(buf, probe, i, levels, keys, count, start, s);
        else
          s = prefetched_level<L, Probe, false, false, false>(buf, probe, i, levels, keys, count, start, s);
      } else {
        s = refine_numbered<L>(buf, s, probe, i);
      }
    }
    uint8_t* const out = answers + start;
    std::memset(out, 0, n);
    for (uint32_t r = 0; r < s; ++r) out[buf.n[r]] = 1;
    tally.positives += s;
  }
  return tally;
}

inline Tally all_answer_one(uint8_t* answers, uint32_t count) {
  if (count > 0) std::memset(answers, 1, count);
  return {count, 0};
}

// ---- BloomFilter ----

template <class L>
struct BloomProbe {
  static constexpr int CARRIED = 0;
  static constexpr bool COUNTS = true;
  const uint8_t* bits;
  const uint32_t* seeds;
  VectorDivisor<L> div;

  BULK_TARGET void test(const Groups<L>& h, const Groups<L>&, const Groups<L>&, Masks<L>& mask) const {
    for (uint32_t g = 0; g < L::GROUPS; ++g)
      mask[g] = L::template byte_bit_set<bloom::BIT_ORDER>(bits, L::remainder(h[g], div));
  }
  BULK_TARGET void first(const Keys<L> (&k)[L::GROUPS], Groups<L>& x, Groups<L>& y, Masks<L>& mask) const {
    Groups<L> h;
    hash13<L>(k, L::set1(seeds[0]), h);
    test(h, x, y, mask);
  }

  // Prefetching levels (answer_levels): every level reads the array.
  static constexpr bool LEVELS_READ = true;
  BULK_TARGET void first_hash(const Keys<L> (&k)[L::GROUPS], Groups<L>&, Groups<L>&, Groups<L>& h) const {
    hash13<L>(k, L::set1(seeds[0]), h);
  }
  BULK_TARGET vec<L> cell(vec<L> h) const { return L::remainder(h, div); }  // p
  BULK_TARGET void test_at(const Groups<L>&, const Groups<L>& p, const Groups<L>&, const Groups<L>&,
                           Masks<L>& mask) const {
    for (uint32_t g = 0; g < L::GROUPS; ++g) mask[g] = L::template byte_bit_set<bloom::BIT_ORDER>(bits, p[g]);
  }
  BULK_TARGET void first_probe(const Groups<L>& h, const Groups<L>& p, Groups<L>& x, Groups<L>& y,
                               Masks<L>& mask) const {
    test_at(h, p, x, y, mask);
  }
  BULK_TARGET void prefetch(vec<L> p, uint32_t lanes) const { prefetch_cells<L>(bits, p, lanes, 3); }  // byte p / 8
};

// ---- OneMemFilter ----

// Carries the key's word: x its low half, y its high half. The first pass
// hashes the selector and hash object 0 side by side and tests that bit.
template <class L>
struct OneMemProbe {
  static constexpr int CARRIED = 2;
  static constexpr bool COUNTS = false;
  const uint64_t* words;
  const uint32_t* seeds;
  uint32_t selector_seed;
  VectorDivisor<L> div;

  BULK_TARGET void first(const Keys<L> (&k)[L::GROUPS], Groups<L>& x, Groups<L>& y, Masks<L>& mask) const {
    const vec<L> s[2] = {L::set1(selector_seed), L::set1(seeds[0])};
    Groups<L> h[2];
    hash13_seeds<L, 2>(k, s, h);
    for (uint32_t g = 0; g < L::GROUPS; ++g) {
      const auto word = L::gather_words(words, L::remainder(h[0][g], div));
      x[g] = word.low;
      y[g] = word.high;
      mask[g] = L::template word_bit_set<onemem::BIT_ORDER>(x[g], y[g], h[1][g]);
    }
  }
  BULK_TARGET void test(const Groups<L>& h, const Groups<L>& x, const Groups<L>& y, Masks<L>& mask) const {
    for (uint32_t g = 0; g < L::GROUPS; ++g) mask[g] = L::template word_bit_set<onemem::BIT_ORDER>(x[g], y[g], h[g]);
  }

  // Prefetching levels: only the selector's word is read. Between the two
  // passes h holds the selector value and y the value of hash object 0; the
  // probe leaves the word in x and y.
  static constexpr bool LEVELS_READ = false;
  BULK_TARGET void first_hash(const Keys<L> (&k)[L::GROUPS], Groups<L>& x, Groups<L>& y, Groups<L>& h) const {
    const vec<L> s[2] = {L::set1(selector_seed), L::set1(seeds[0])};
    Groups<L> h2[2];
    hash13_seeds<L, 2>(k, s, h2);
    for (uint32_t g = 0; g < L::GROUPS; ++g) {
      h[g] = h2[0][g];
      y[g] = h2[1][g];
      x[g] = h[g];  // a defined value until the probe sets the word
    }
  }
  BULK_TARGET vec<L> cell(vec<L> h) const { return L::remainder(h, div); }
  BULK_TARGET void test_at(const Groups<L>& h, const Groups<L>&, const Groups<L>& x, const Groups<L>& y,
                           Masks<L>& mask) const {
    test(h, x, y, mask);
  }
  BULK_TARGET void first_probe(const Groups<L>&, const Groups<L>& index, Groups<L>& x, Groups<L>& y,
                               Masks<L>& mask) const {
    for (uint32_t g = 0; g < L::GROUPS; ++g) {
      const auto word = L::gather_words(words, index[g]);
      mask[g] = L::template word_bit_set<onemem::BIT_ORDER>(word.low, word.high, y[g]);
      x[g] = word.low;
      y[g] = word.high;
    }
  }
  BULK_TARGET void prefetch(vec<L> index, uint32_t lanes) const { prefetch_cells<L>(words, index, lanes, 0); }
};

// ---- TwinBitFilter ----

// Carries the key's offset in x. The first pass hashes hash object 0 and
// the offset side by side and tests both bits of the first word. (Testing bit
// p first and hashing the offset only for the keys that pass saves little:
// when the word count shares factors with 64, p and the word index agree
// modulo those factors, and at m = 23003 (360 words) bit p is set for 90% of
// the keys.)
template <class L>
struct TwinBitProbe {
  static constexpr int CARRIED = 1;
  static constexpr bool COUNTS = true;
  const uint64_t* words;
  const uint32_t* seeds;
  uint32_t offset_seed;
  VectorDivisor<L> div;
  VectorDivisor<L> offset_range;

  // Both bits of the word of hash h, word number index, with the key's
  // offset.
  BULK_TARGET uint32_t both_set(vec<L> h, vec<L> index, vec<L> offset) const {
    const auto word = L::gather_words(words, index);
    // Bits 0-5 of h + offset are those of (h % 64 + offset) % 64.
    return L::template word_bit_set<twinbit::BIT_ORDER>(word.low, word.high, h) &
           L::template word_bit_set<twinbit::BIT_ORDER>(word.low, word.high, L::add(h, offset));
  }
  BULK_TARGET void first(const Keys<L> (&k)[L::GROUPS], Groups<L>& x, Groups<L>&, Masks<L>& mask) const {
    Groups<L> h, o;
    hash13<L>(k, L::set1(offset_seed), o);
    hash13<L>(k, L::set1(seeds[0]), h);
    for (uint32_t g = 0; g < L::GROUPS; ++g) {
      x[g] = L::add(L::remainder(o[g], offset_range), L::set1(twinbit::OFFSET_MIN));  // twinbit::offset
      mask[g] = both_set(h[g], L::remainder(h[g], div), x[g]);
    }
  }
  BULK_TARGET void test(const Groups<L>& h, const Groups<L>& x, const Groups<L>&, Masks<L>& mask) const {
    for (uint32_t g = 0; g < L::GROUPS; ++g) mask[g] = both_set(h[g], L::remainder(h[g], div), x[g]);
  }
  BULK_TARGET void test_at(const Groups<L>& h, const Groups<L>& index, const Groups<L>& x, const Groups<L>&,
                           Masks<L>& mask) const {
    for (uint32_t g = 0; g < L::GROUPS; ++g) mask[g] = both_set(h[g], index[g], x[g]);
  }

  // Prefetching levels: every level reads the array; the offset is carried
  // in x from the first pass on.
  static constexpr bool LEVELS_READ = true;
  BULK_TARGET void first_hash(const Keys<L> (&k)[L::GROUPS], Groups<L>& x, Groups<L>&, Groups<L>& h) const {
    Groups<L> o;
    hash13<L>(k, L::set1(offset_seed), o);
    hash13<L>(k, L::set1(seeds[0]), h);
    for (uint32_t g = 0; g < L::GROUPS; ++g)
      x[g] = L::add(L::remainder(o[g], offset_range), L::set1(twinbit::OFFSET_MIN));  // twinbit::offset
  }
  BULK_TARGET vec<L> cell(vec<L> h) const { return L::remainder(h, div); }
  BULK_TARGET void first_probe(const Groups<L>& h, const Groups<L>& index, Groups<L>& x, Groups<L>& y,
                               Masks<L>& mask) const {
    test_at(h, index, x, y, mask);
  }
  BULK_TARGET void prefetch(vec<L> index, uint32_t lanes) const { prefetch_cells<L>(words, index, lanes, 0); }
};

// ---- The kernels ----

template <class L>
BULK_TARGET inline Tally count_bloom(const BloomArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};
  const BloomProbe<L> probe{args.bits, args.seeds, vector_divisor<L>(Divisor(args.m))};
  return count_levels<L>(probe, args.k, keys, count);
}

template <class L>
BULK_TARGET inline Tally count_onemem(const OneMemArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};  // the selector's word is read but no bit tested
  const OneMemProbe<L> probe{args.words, args.seeds, args.selector_seed,
                             vector_divisor<L>(Divisor(args.word_count))};
  return count_levels<L>(probe, args.k, keys, count);
}

template <class L>
BULK_TARGET inline Tally count_twinbit(const TwinBitArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};
  const TwinBitProbe<L> probe{args.words, args.seeds, args.seeds[args.k], vector_divisor<L>(Divisor(args.word_count)),
                              vector_divisor<L>(Divisor(twinbit::OFFSET_RANGE))};
  return count_levels<L>(probe, args.k, keys, count);
}

template <class L>
BULK_TARGET inline Tally query_bloom(const BloomArgs& args, const unsigned char* keys, uint32_t count,
                                     uint8_t* answers, bool prefetch) {
  if (args.k == 0) return all_answer_one(answers, count);
  const BloomProbe<L> probe{args.bits, args.seeds, vector_divisor<L>(Divisor(args.m))};
  return answer_levels<L>(probe, args.k, keys, count, answers, prefetch);
}

template <class L>
BULK_TARGET inline Tally query_onemem(const OneMemArgs& args, const unsigned char* keys, uint32_t count,
                                      uint8_t* answers, bool prefetch) {
  if (args.k == 0) return all_answer_one(answers, count);
  const OneMemProbe<L> probe{args.words, args.seeds, args.selector_seed,
                             vector_divisor<L>(Divisor(args.word_count))};
  return answer_levels<L>(probe, args.k, keys, count, answers, prefetch);
}

template <class L>
BULK_TARGET inline Tally query_twinbit(const TwinBitArgs& args, const unsigned char* keys, uint32_t count,
                                       uint8_t* answers, bool prefetch) {
  if (args.k == 0) return all_answer_one(answers, count);
  const TwinBitProbe<L> probe{args.words, args.seeds, args.seeds[args.k], vector_divisor<L>(Divisor(args.word_count)),
                              vector_divisor<L>(Divisor(twinbit::OFFSET_RANGE))};
  return answer_levels<L>(probe, args.k, keys, count, answers, prefetch);
}

template <class L>
BULK_TARGET inline void hash_keys(const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out) {
  constexpr uint32_t G = L::GROUPS;
  for (uint32_t j = 0; j < count; j += G * L::LANES) {
    Keys<L> k[G];
    for (uint32_t g = 0; g < G; ++g) k[g] = L::load_keys(keys, j + g * L::LANES, count);
    Groups<L> h;
    hash13<L>(k, L::set1(seed), h);
    for (uint32_t g = 0; g < G && j + g * L::LANES < count; ++g) {
      const uint32_t at = j + g * L::LANES;
      L::store_first(out + at, h[g], count - at < L::LANES ? count - at : L::LANES);
    }
  }
}

template <class L>
BULK_TARGET inline void remainders(const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out) {
  const VectorDivisor<L> div = vector_divisor<L>(Divisor(d));
  for (uint32_t j = 0; j < count; j += L::LANES) {
    const uint32_t n = count - j < L::LANES ? count - j : L::LANES;
    L::store_first(out + j, L::remainder(L::load_first(x + j, n), div), n);
  }
}

}  // namespace bulk::lanes

}  // namespace filter_bench
