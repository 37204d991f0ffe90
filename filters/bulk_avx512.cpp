// AVX-512 bulk counts: lookup2 of sixteen 13-byte keys in the lanes of one
// register, the probes of all sixteen tested at once into a lane mask, and
// the keys that still answer 1 compressed (vpcompressd) to the front of the
// block's buffers for the next hash object. The same level-by-level scheme
// as the AVX2 form, at twice the width; every function here carries the
// target attribute, so the rest of the program runs on any x86-64.
#include "bulk_kernels.h"

#if BULK_HAVE_AVX512

// GCC 12 warns about the deliberately undefined register that its own
// AVX-512 intrinsics start from (_mm512_undefined_epi32) once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "lookup2.h"

#define BULK_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,popcnt")))

namespace bulk {
namespace {

constexpr uint32_t LANES = 16;
// Groups of sixteen keys hashed side by side: three chains of the mix ran
// the counts 5-8% faster here than two.
constexpr uint32_t GROUPS = 3;

// Sixteen keys in lanes, as in the AVX2 form: a and b are the lookup2 state
// words after the first 12-byte block is added, c holds bytes 8-11 (the seed
// is added per hash object) and d byte 12.
struct KeyLanes {
  __m512i a, b, c, d;
};

struct Buffers {
  static constexpr uint32_t SIZE = BLOCK + GROUPS * LANES;
  alignas(64) uint32_t a[SIZE];
  alignas(64) uint32_t b[SIZE];
  alignas(64) uint32_t c[SIZE];
  alignas(64) uint32_t d[SIZE];
  alignas(64) uint32_t x[SIZE];  // values a filter carries per key
  alignas(64) uint32_t y[SIZE];
};

BULK_AVX512 inline __m512i set1(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
BULK_AVX512 inline __m512i load(const uint32_t* p) { return _mm512_loadu_si512(p); }

template <int SHIFT>
BULK_AVX512 inline __m512i mix_step(__m512i x, __m512i y, __m512i z) {
  const __m512i shifted = SHIFT > 0 ? _mm512_slli_epi32(z, SHIFT) : _mm512_srli_epi32(z, -SHIFT);
  return _mm512_xor_si512(_mm512_sub_epi32(_mm512_sub_epi32(x, y), z), shifted);
}

template <int G>
BULK_AVX512 inline void mix(__m512i (&a)[G], __m512i (&b)[G], __m512i (&c)[G]) {
#define BULK_STEP(X, Y, Z, S) \
  for (int g = 0; g < G; ++g) X[g] = mix_step<S>(X[g], Y[g], Z[g]);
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

template <int G>
BULK_AVX512 inline void hash13(const KeyLanes (&k)[G], __m512i seed, __m512i (&out)[G]) {
  __m512i a[G], b[G], c[G];
  for (int g = 0; g < G; ++g) {
    a[g] = k[g].a;
    b[g] = k[g].b;
    c[g] = _mm512_add_epi32(k[g].c, seed);
  }
  mix<G>(a, b, c);
  for (int g = 0; g < G; ++g) {
    c[g] = _mm512_add_epi32(c[g], set1(1));
    a[g] = _mm512_add_epi32(a[g], k[g].d);
  }
  mix<G>(a, b, c);
  for (int g = 0; g < G; ++g) out[g] = c[g];
}

// The byte picks that move 32-bit word w of eight keys into lanes 0-7 (and
// the same for lanes 8-15) out of a 128-byte table of two registers: bytes
// 0-63 of the eight keys, then bytes 40-103.
struct TransposeTable {
  alignas(64) uint8_t word[4][64];
};

constexpr TransposeTable make_transpose_table() {
  TransposeTable t{};
  for (uint32_t w = 0; w < 4; ++w)
    for (uint32_t lane = 0; lane < LANES; ++lane)
      for (uint32_t byte = 0; byte < 4; ++byte) {
        const uint32_t at = KEY_BYTES * (lane % 8) + 4 * w + byte;  // past 103 only for the unused bytes of d
        t.word[w][4 * lane + byte] = static_cast<uint8_t>(at < 64 ? at : at < 104 ? 64 + at - 40 : 0);
      }
  return t;
}

alignas(64) constexpr TransposeTable TRANSPOSE = make_transpose_table();

// Word w of sixteen keys, from bytes 0-63 and 40-103 of keys 0-7 (low, high)
// and the same of keys 8-15; keep masks the bytes to keep.
BULK_AVX512 inline __m512i key_word(uint32_t w, __mmask64 keep, __m512i low0, __m512i high0, __m512i low8,
                                    __m512i high8) {
  const __m512i idx = _mm512_load_si512(TRANSPOSE.word[w]);
  return _mm512_mask_blend_epi32(0xFF00, _mm512_maskz_permutex2var_epi8(keep, low0, idx, high0),
                                 _mm512_maskz_permutex2var_epi8(keep, low8, idx, high8));
}

// Keys p[0..15] (key l at p + 13 l) into lanes 0..15. Reads exactly the 208
// bytes of the sixteen keys.
BULK_AVX512 inline KeyLanes transpose16(const unsigned char* p) {
  const __m512i r0 = _mm512_loadu_si512(p);
  const __m512i r1 = _mm512_loadu_si512(p + 40);
  const __m512i r2 = _mm512_loadu_si512(p + 8 * KEY_BYTES);
  const __m512i r3 = _mm512_loadu_si512(p + 8 * KEY_BYTES + 40);
  constexpr __mmask64 ALL = ~__mmask64{0};
  constexpr __mmask64 LOW_BYTES = 0x1111111111111111ull;
  const __m512i golden = set1(lookup2::GOLDEN_RATIO);
  return {_mm512_add_epi32(key_word(0, ALL, r0, r1, r2, r3), golden),
          _mm512_add_epi32(key_word(1, ALL, r0, r1, r2, r3), golden), key_word(2, ALL, r0, r1, r2, r3),
          key_word(3, LOW_BYTES, r0, r1, r2, r3)};
}

// Keys first .. first+15 of a range of count keys. Lanes past the range hold
// zero keys; only the range is read.
BULK_AVX512 inline KeyLanes load_keys(const unsigned char* keys, uint32_t first, uint32_t count) {
  if (first < count && count - first >= LANES) return transpose16(keys + std::size_t{first} * KEY_BYTES);
  alignas(64) unsigned char tail[LANES * KEY_BYTES] = {};
  const uint32_t n = first >= count ? 0 : count - first;
  if (n > 0) std::memcpy(tail, keys + std::size_t{first} * KEY_BYTES, std::size_t{n} * KEY_BYTES);
  return transpose16(tail);
}

inline constexpr std::size_t PREFETCH_AHEAD = 4096;

BULK_AVX512 inline void prefetch_keys(const unsigned char* keys, uint32_t count, uint32_t first, uint32_t n) {
  const std::size_t end = std::size_t{count} * KEY_BYTES;
  const std::size_t from = std::size_t{first} * KEY_BYTES + PREFETCH_AHEAD;
  for (std::size_t at = from; at < from + std::size_t{n} * KEY_BYTES && at < end; at += 64)
    _mm_prefetch(reinterpret_cast<const char*>(keys + at), _MM_HINT_T0);
}

BULK_AVX512 inline KeyLanes load_lanes(const Buffers& buf, uint32_t at) {
  return {load(buf.a + at), load(buf.b + at), load(buf.c + at), load(buf.d + at)};
}

// The picked lanes of v moved to p; writes sixteen lanes' room. (Compressed
// in the register and stored whole: the compressing store itself is
// microcoded and slow on AMD processors.)
BULK_AVX512 inline void store_picked(uint32_t* p, __m512i v, __mmask16 mask) {
  _mm512_storeu_si512(p, _mm512_maskz_compress_epi32(mask, v));
}

BULK_AVX512 inline void store_picked(Buffers& buf, uint32_t at, const KeyLanes& k, __mmask16 mask) {
  store_picked(buf.a + at, k.a, mask);
  store_picked(buf.b + at, k.b, mask);
  store_picked(buf.c + at, k.c, mask);
  store_picked(buf.d + at, k.d, mask);
}

inline uint32_t lanes_below(uint32_t left) { return left >= LANES ? 0xFFFFu : (1u << left) - 1; }

struct VectorDivisor {
  __m512i magic, d;
  __m128i shift1, shift2;
};

BULK_AVX512 inline VectorDivisor vector_divisor(const Divisor& v) {
  return {set1(v.magic), set1(v.d), _mm_cvtsi32_si128(static_cast<int>(v.shift1)),
          _mm_cvtsi32_si128(static_cast<int>(v.shift2))};
}

BULK_AVX512 inline __m512i mulhi(__m512i x, __m512i m) {
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(x, m), 32);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), m);
  return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// x % d in every lane (Divisor::remainder).
BULK_AVX512 inline __m512i remainder(__m512i x, const VectorDivisor& v) {
  const __m512i t = mulhi(x, v.magic);
  const __m512i q =
      _mm512_srl_epi32(_mm512_add_epi32(t, _mm512_srl_epi32(_mm512_sub_epi32(x, t), v.shift1)), v.shift2);
  return _mm512_sub_epi32(x, _mm512_mullo_epi32(q, v.d));
}

// ---- The level-by-level count, shared by the three filters ----
//
// A Probe gives, for G groups of sixteen keys at a time, first(k, x, y) (the
// first pass, standing for hash object 0, storing the values to carry in x
// and y) and test(h, x, y) (the lanes that pass the hash object whose hash
// is h), both as lane masks; CARRIED and COUNTS as in the AVX2 form.

inline uint32_t lanes_left(uint32_t s, uint32_t at) { return at >= s ? 0 : lanes_below(s - at); }

template <class Probe>
BULK_AVX512 inline void store_group_picked(Buffers& buf, uint32_t at, const KeyLanes& k, __m512i x, __m512i y,
                                           __mmask16 mask) {
  store_picked(buf, at, k, mask);
  if constexpr (Probe::CARRIED >= 1) store_picked(buf.x + at, x, mask);
  if constexpr (Probe::CARRIED >= 2) store_picked(buf.y + at, y, mask);
}

template <class Probe>
BULK_AVX512 inline uint32_t refine(Buffers& buf, uint32_t s, const Probe& probe, uint32_t i) {
  const __m512i seed = set1(probe.seeds[i]);
  uint32_t kept = 0;
  for (uint32_t j = 0; j < s; j += GROUPS * LANES) {
    KeyLanes k[GROUPS];
    __m512i x[GROUPS], y[GROUPS];
    __mmask16 mask[GROUPS];
    for (uint32_t g = 0; g < GROUPS; ++g) {
      k[g] = load_lanes(buf, j + g * LANES);
      if constexpr (Probe::CARRIED >= 1) x[g] = load(buf.x + j + g * LANES);
      if constexpr (Probe::CARRIED >= 2) y[g] = load(buf.y + j + g * LANES);
    }
    __m512i h[GROUPS];
    hash13<GROUPS>(k, seed, h);
    probe.test(h, x, y, mask);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      const __mmask16 live = static_cast<__mmask16>(mask[g] & lanes_left(s, j + g * LANES));
      store_group_picked<Probe>(buf, kept, k[g], x[g], y[g], live);
      kept += static_cast<uint32_t>(__builtin_popcount(live));
    }
  }
  return kept;
}

template <class Probe>
BULK_AVX512 inline Tally count_levels(const Probe& probe, uint32_t levels, const unsigned char* keys,
                                      uint32_t count) {
  constexpr uint32_t STEP = GROUPS * LANES;
  static thread_local Buffers buf{};
  Tally tally;
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const uint32_t n = count - start < BLOCK ? count - start : BLOCK;
    uint32_t s = 0;
    for (uint32_t j = 0; j < n; j += STEP) {
      KeyLanes k[GROUPS];
      __m512i x[GROUPS], y[GROUPS];
      __mmask16 mask[GROUPS];
      prefetch_keys(keys, count, start + j, STEP);
      for (uint32_t g = 0; g < GROUPS; ++g) k[g] = load_keys(keys, start + j + g * LANES, count);
      probe.first(k, x, y, mask);
      for (uint32_t g = 0; g < GROUPS; ++g) {
        const __mmask16 live = static_cast<__mmask16>(mask[g] & lanes_left(n, j + g * LANES));
        store_group_picked<Probe>(buf, s, k[g], x[g], y[g], live);
        s += static_cast<uint32_t>(__builtin_popcount(live));
      }
    }
    if constexpr (Probe::COUNTS) tally.accesses += n;
    for (uint32_t i = 1; i < levels && s > 0; ++i) {
      if constexpr (Probe::COUNTS) tally.accesses += s;
      s = refine(buf, s, probe, i);
    }
    tally.positives += s;
  }
  return tally;
}

// ---- BloomFilter ----

// Lanes whose bit at position p is set: byte p / 8, mask 0x80 >> (p % 8).
// The sixteen bytes are fetched by scalar loads into two 64-bit words (a
// gather would read up to three bytes past the end of the bit array).
BULK_AVX512 inline __mmask16 bloom_bits_set(const uint8_t* bits, __m512i p) {
  alignas(64) uint32_t at[LANES];
  _mm512_store_si512(at, _mm512_srli_epi32(p, 3));
  uint64_t packed[2];
  for (uint32_t half = 0; half < 2; ++half) {
    const uint32_t* a = at + 8 * half;
    uint64_t v = bits[a[0]];
    for (uint32_t l = 1; l < 8; ++l) {
      v |= uint64_t{bits[a[l]]} << (8 * l);
      asm("" : "+r"(v));  // kept in a register, not parked byte by byte on the stack
    }
    packed[half] = v;
  }
  const __m512i got = _mm512_cvtepu8_epi32(
      _mm_set_epi64x(static_cast<long long>(packed[1]), static_cast<long long>(packed[0])));
  return _mm512_test_epi32_mask(got, _mm512_srlv_epi32(set1(0x80), _mm512_and_si512(p, set1(7))));
}

struct BloomProbe {
  static constexpr int CARRIED = 0;
  static constexpr bool COUNTS = true;
  const uint8_t* bits;
  const uint32_t* seeds;
  VectorDivisor div;

  BULK_AVX512 void test(const __m512i (&h)[GROUPS], const __m512i (&)[GROUPS], const __m512i (&)[GROUPS],
                        __mmask16 (&mask)[GROUPS]) const {
    for (uint32_t g = 0; g < GROUPS; ++g) mask[g] = bloom_bits_set(bits, remainder(h[g], div));
  }
  BULK_AVX512 void first(const KeyLanes (&k)[GROUPS], __m512i (&x)[GROUPS], __m512i (&y)[GROUPS],
                         __mmask16 (&mask)[GROUPS]) const {
    __m512i h[GROUPS];
    hash13<GROUPS>(k, set1(seeds[0]), h);
    test(h, x, y, mask);
  }
};

// ---- OneMemFilter and TwinBitFilter: one 64-bit word per key ----

// The words words[index] of the sixteen lanes, split into their low and high
// halves in lane order: two 8-word gathers, then one two-register permute
// per half.
struct WordHalves {
  __m512i low, high;
};

BULK_AVX512 inline WordHalves gather_words(const uint64_t* words, __m512i index) {
  const __m512i w0 = _mm512_i32gather_epi64(_mm512_castsi512_si256(index), words, 8);
  const __m512i w1 = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(index, 1), words, 8);
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_add_epi32(even, set1(1));
  return {_mm512_permutex2var_epi32(w0, even, w1), _mm512_permutex2var_epi32(w0, odd, w1)};
}

// Lanes whose word (high:low) has bit number h % 64, counted from the most
// significant end.
BULK_AVX512 inline __mmask16 onemem_bit_set(__m512i low, __m512i high, __m512i h) {
  const __m512i half = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(h, set1(32)), high, low);
  return _mm512_test_epi32_mask(half, _mm512_srlv_epi32(set1(0x80000000u), _mm512_and_si512(h, set1(31))));
}

// Carries the key's word: x its low half, y its high half. The first pass
// hashes the selector and hash object 0 side by side and tests that bit.
struct OneMemProbe {
  static constexpr int CARRIED = 2;
  static constexpr bool COUNTS = false;
  const uint64_t* words;
  const uint32_t* seeds;
  uint32_t selector_seed;
  VectorDivisor div;

  BULK_AVX512 void first(const KeyLanes (&k)[GROUPS], __m512i (&x)[GROUPS], __m512i (&y)[GROUPS],
                         __mmask16 (&mask)[GROUPS]) const {
    __m512i h[GROUPS], h0[GROUPS];
    hash13<GROUPS>(k, set1(selector_seed), h);
    hash13<GROUPS>(k, set1(seeds[0]), h0);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      const WordHalves word = gather_words(words, remainder(h[g], div));
      x[g] = word.low;
      y[g] = word.high;
      mask[g] = onemem_bit_set(x[g], y[g], h0[g]);
    }
  }
  BULK_AVX512 void test(const __m512i (&h)[GROUPS], const __m512i (&x)[GROUPS], const __m512i (&y)[GROUPS],
                        __mmask16 (&mask)[GROUPS]) const {
    for (uint32_t g = 0; g < GROUPS; ++g) mask[g] = onemem_bit_set(x[g], y[g], h[g]);
  }
};

// Lanes whose word (high:low) has bit number b % 64, counted from the least
// significant end.
BULK_AVX512 inline __mmask16 twinbit_bit_set(const WordHalves& word, __m512i b) {
  const __m512i half = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(b, set1(32)), word.low, word.high);
  return _mm512_test_epi32_mask(half, _mm512_sllv_epi32(set1(1), _mm512_and_si512(b, set1(31))));
}

// Carries the key's offset in x. The first pass hashes hash object 0 and
// the offset side by side and tests both bits of the first word.
struct TwinBitProbe {
  static constexpr int CARRIED = 1;
  static constexpr bool COUNTS = true;
  const uint64_t* words;
  const uint32_t* seeds;
  uint32_t offset_seed;
  VectorDivisor div;
  VectorDivisor div63;

  BULK_AVX512 __mmask16 both_set(__m512i h, __m512i offset) const {
    const WordHalves word = gather_words(words, remainder(h, div));
    // Bits 0-5 of h + offset are those of (h % 64 + offset) % 64.
    return twinbit_bit_set(word, h) & twinbit_bit_set(word, _mm512_add_epi32(h, offset));
  }
  BULK_AVX512 void first(const KeyLanes (&k)[GROUPS], __m512i (&x)[GROUPS], __m512i (&)[GROUPS],
                         __mmask16 (&mask)[GROUPS]) const {
    __m512i h[GROUPS], o[GROUPS];
    hash13<GROUPS>(k, set1(offset_seed), o);
    hash13<GROUPS>(k, set1(seeds[0]), h);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      x[g] = _mm512_add_epi32(remainder(o[g], div63), set1(1));
      mask[g] = both_set(h[g], x[g]);
    }
  }
  BULK_AVX512 void test(const __m512i (&h)[GROUPS], const __m512i (&x)[GROUPS], const __m512i (&)[GROUPS],
                        __mmask16 (&mask)[GROUPS]) const {
    for (uint32_t g = 0; g < GROUPS; ++g) mask[g] = both_set(h[g], x[g]);
  }
};

}  // namespace

BULK_AVX512 Tally count_bloom_avx512(const BloomArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};
  return count_levels(BloomProbe{args.bits, args.seeds, vector_divisor(Divisor(args.m))}, args.k, keys, count);
}

BULK_AVX512 Tally count_onemem_avx512(const OneMemArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};  // the selector's word is read but no bit tested
  const OneMemProbe probe{args.words, args.seeds, args.selector_seed, vector_divisor(Divisor(args.word_count))};
  return count_levels(probe, args.k, keys, count);
}

BULK_AVX512 Tally count_twinbit_avx512(const TwinBitArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};
  const TwinBitProbe probe{args.words,
                           args.seeds,
                           args.seeds[args.k],
                           vector_divisor(Divisor(args.word_count)),
                           vector_divisor(Divisor(63))};
  return count_levels(probe, args.k, keys, count);
}

BULK_AVX512 void hash_keys_avx512(const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out) {
  constexpr int G = GROUPS;
  const __m512i s = set1(seed);
  for (uint32_t j = 0; j < count; j += G * LANES) {
    KeyLanes k[G];
    for (int g = 0; g < G; ++g) k[g] = load_keys(keys, j + g * LANES < count ? j + g * LANES : count, count);
    __m512i h[G];
    hash13<G>(k, s, h);
    for (int g = 0; g < G; ++g) {
      const uint32_t at = j + g * LANES;
      if (at >= count) break;
      _mm512_mask_storeu_epi32(out + at, static_cast<__mmask16>(lanes_below(count - at)), h[g]);
    }
  }
}

BULK_AVX512 void remainders_avx512(const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out) {
  const VectorDivisor div = vector_divisor(Divisor(d));
  for (uint32_t j = 0; j < count; j += LANES) {
    const __mmask16 live = static_cast<__mmask16>(lanes_below(count - j));
    _mm512_mask_storeu_epi32(out + j, live, remainder(_mm512_maskz_loadu_epi32(live, x + j), div));
  }
}

}  // namespace bulk

#endif  // BULK_HAVE_AVX512
