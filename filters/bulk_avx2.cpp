// AVX2 bulk counts: lookup2 of eight 13-byte keys in the lanes of one
// register, the probes of all eight tested at once, and the keys that still
// answer 1 compressed to the front of the block's buffers for the next hash
// object. Every function here carries the target attribute, so the rest of
// the program stays free of AVX2 code and runs on any x86-64.
#include "bulk_kernels.h"

#if BULK_HAVE_AVX2

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "lookup2.h"

#define BULK_AVX2 __attribute__((target("avx2,popcnt")))

namespace bulk {
namespace {

constexpr uint32_t LANES = 8;
// Groups of eight keys hashed side by side: two chains of the mix keep the
// pipeline fuller than one (one 8-lane mix is 18 dependent steps).
constexpr uint32_t GROUPS = 2;

// For each 4-bit mask, the byte shuffle that moves the selected 32-bit lanes
// of a 128-bit half to its front. A compress by halves: on this Zen 1
// machine a vpermd costs about four times a 256-bit byte shuffle.
struct CompressTable {
  alignas(16) uint8_t entry[16][16];
};

constexpr CompressTable make_compress_table() {
  CompressTable t{};
  for (uint32_t mask = 0; mask < 16; ++mask) {
    uint32_t at = 0;
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if ((mask & (1u << lane)) == 0) continue;
      for (uint32_t byte = 0; byte < 4; ++byte) t.entry[mask][4 * at + byte] = static_cast<uint8_t>(4 * lane + byte);
      ++at;
    }
    for (uint32_t i = 4 * at; i < 16; ++i) t.entry[mask][i] = 0x80;  // zero
  }
  return t;
}

alignas(64) constexpr CompressTable COMPRESS = make_compress_table();

// Eight keys in lanes: a and b are the lookup2 state words after the first
// 12-byte block is added (golden ratio + bytes 0-3, + bytes 4-7), c holds
// bytes 8-11 (the seed is added per hash object) and d byte 12.
struct KeyLanes {
  __m256i a, b, c, d;
};

// The block's buffers: lane arrays of the keys still answering 1, with
// slack for the full-width loads and stores of the last step.
struct Buffers {
  static constexpr uint32_t SIZE = BLOCK + GROUPS * LANES;
  alignas(32) uint32_t a[SIZE];
  alignas(32) uint32_t b[SIZE];
  alignas(32) uint32_t c[SIZE];
  alignas(32) uint32_t d[SIZE];
  alignas(32) uint32_t x[SIZE];  // values a filter carries per key
  alignas(32) uint32_t y[SIZE];
};

BULK_AVX2 inline __m256i set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
BULK_AVX2 inline __m256i load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// One step of the lookup2 mix: x = (x - y - z) ^ (z shifted). y - ... keeps
// the newest word z for last, so the step costs two dependent operations.
template <int SHIFT>
BULK_AVX2 inline __m256i mix_step(__m256i x, __m256i y, __m256i z) {
  const __m256i shifted = SHIFT > 0 ? _mm256_slli_epi32(z, SHIFT) : _mm256_srli_epi32(z, -SHIFT);
  return _mm256_xor_si256(_mm256_sub_epi32(_mm256_sub_epi32(x, y), z), shifted);
}

// The mix of G independent groups, step by step across the groups: one
// group's mix is a chain of 18 dependent steps, and G chains side by side
// fill the pipeline.
template <int G>
BULK_AVX2 inline void mix(__m256i (&a)[G], __m256i (&b)[G], __m256i (&c)[G]) {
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

// lookup2 of G groups of eight 13-byte keys with c starting at seed: the
// block, the left-over count 1 and byte 12 into a, the final mix.
template <int G>
BULK_AVX2 inline void hash13(const KeyLanes (&k)[G], __m256i seed, __m256i (&out)[G]) {
  __m256i a[G], b[G], c[G];
  for (int g = 0; g < G; ++g) {
    a[g] = k[g].a;
    b[g] = k[g].b;
    c[g] = _mm256_add_epi32(k[g].c, seed);
  }
  mix<G>(a, b, c);
  for (int g = 0; g < G; ++g) {
    c[g] = _mm256_add_epi32(c[g], set1(1));
    a[g] = _mm256_add_epi32(a[g], k[g].d);
  }
  mix<G>(a, b, c);
  for (int g = 0; g < G; ++g) out[g] = c[g];
}

BULK_AVX2 inline __m256i load_pair(const unsigned char* low, const unsigned char* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Keys p[0..7] (key l at p + 13 l) into lanes 0..7. Reads 16 bytes from each
// key's start: p[0 .. 13 * 7 + 15] must be readable.
BULK_AVX2 inline KeyLanes transpose8(const unsigned char* p) {
  const __m256i r0 = load_pair(p, p + 4 * KEY_BYTES);  // words 0-3 of keys 0 | 4
  const __m256i r1 = load_pair(p + KEY_BYTES, p + 5 * KEY_BYTES);
  const __m256i r2 = load_pair(p + 2 * KEY_BYTES, p + 6 * KEY_BYTES);
  const __m256i r3 = load_pair(p + 3 * KEY_BYTES, p + 7 * KEY_BYTES);
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);  // w0 k0, w0 k1, w1 k0, w1 k1 | k4 k5
  const __m256i t1 = _mm256_unpacklo_epi32(r2, r3);
  const __m256i t2 = _mm256_unpackhi_epi32(r0, r1);  // w2, w3 of k0 k1 | k4 k5
  const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
  const __m256i golden = set1(lookup2::GOLDEN_RATIO);
  return {_mm256_add_epi32(_mm256_unpacklo_epi64(t0, t1), golden), _mm256_add_epi32(_mm256_unpackhi_epi64(t0, t1), golden),
          _mm256_unpacklo_epi64(t2, t3), _mm256_and_si256(_mm256_unpackhi_epi64(t2, t3), set1(0xFF))};
}

// Keys first .. first+7 of a range of count keys. Lanes past the range hold
// zero keys. Only the range is read: a group that would read past its end
// goes through a copy.
BULK_AVX2 inline KeyLanes load_keys(const unsigned char* keys, uint32_t first, uint32_t count) {
  if (first < count && count - first > LANES)  // the 16th byte of key 7 is in key 8
    return transpose8(keys + std::size_t{first} * KEY_BYTES);
  alignas(16) unsigned char tail[LANES * KEY_BYTES + 3] = {};
  const uint32_t n = first >= count ? 0 : count - first;
  if (n > 0) std::memcpy(tail, keys + std::size_t{first} * KEY_BYTES, std::size_t{n} * KEY_BYTES);
  return transpose8(tail);
}

// The range is read once, from memory: the first pass asks for its keys
// 4 KiB ahead (2-7% faster here than the hardware prefetcher alone). Lines
// past the range are not asked for.
inline constexpr std::size_t PREFETCH_AHEAD = 4096;

BULK_AVX2 inline void prefetch_keys(const unsigned char* keys, uint32_t count, uint32_t first, uint32_t n) {
  const std::size_t end = std::size_t{count} * KEY_BYTES;
  const std::size_t from = std::size_t{first} * KEY_BYTES + PREFETCH_AHEAD;
  for (std::size_t at = from; at < from + std::size_t{n} * KEY_BYTES && at < end; at += 64)
    _mm_prefetch(reinterpret_cast<const char*>(keys + at), _MM_HINT_T0);
}

BULK_AVX2 inline KeyLanes load_lanes(const Buffers& buf, uint32_t at) {
  return {load(buf.a + at), load(buf.b + at), load(buf.c + at), load(buf.d + at)};
}

// The lanes of an 8-bit mask moved to the front, as two shuffles of halves:
// the low half's lanes are stored at the destination, the high half's right
// after them.
struct Compress {
  __m128i low, high;
  uint32_t low_count;
};

BULK_AVX2 inline Compress compress_order(uint32_t mask) {
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(COMPRESS.entry[mask & 15])),
          _mm_load_si128(reinterpret_cast<const __m128i*>(COMPRESS.entry[mask >> 4])),
          static_cast<uint32_t>(__builtin_popcount(mask & 15))};
}

// Stores the picked lanes of v at p; writes 8 lanes' room.
BULK_AVX2 inline void store_picked(uint32_t* p, __m256i v, const Compress& c) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(_mm256_castsi256_si128(v), c.low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + c.low_count),
                   _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1), c.high));
}

BULK_AVX2 inline void store_picked(Buffers& buf, uint32_t at, const KeyLanes& k, const Compress& c) {
  store_picked(buf.a + at, k.a, c);
  store_picked(buf.b + at, k.b, c);
  store_picked(buf.c + at, k.c, c);
  store_picked(buf.d + at, k.d, c);
}

// Lanes 0 .. left-1 (all eight when left >= 8).
inline uint32_t lanes_below(uint32_t left) { return left >= LANES ? 0xFFu : (1u << left) - 1; }

struct VectorDivisor {
  __m256i magic, d;
  __m128i shift1, shift2;
};

BULK_AVX2 inline VectorDivisor vector_divisor(const Divisor& v) {
  return {set1(v.magic), set1(v.d), _mm_cvtsi32_si128(static_cast<int>(v.shift1)),
          _mm_cvtsi32_si128(static_cast<int>(v.shift2))};
}

// High 32 bits of the 32x32 products, lane by lane.
BULK_AVX2 inline __m256i mulhi(__m256i x, __m256i m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// x % d in every lane (Divisor::remainder).
BULK_AVX2 inline __m256i remainder(__m256i x, const VectorDivisor& v) {
  const __m256i t = mulhi(x, v.magic);
  const __m256i q =
      _mm256_srl_epi32(_mm256_add_epi32(t, _mm256_srl_epi32(_mm256_sub_epi32(x, t), v.shift1)), v.shift2);
  return _mm256_sub_epi32(x, _mm256_mullo_epi32(q, v.d));
}

BULK_AVX2 inline uint32_t sign_bits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}


// ---- The level-by-level count, shared by the three filters ----
//
// A Probe gives, for G groups of eight keys at a time:
//   first(k, x, y): the first pass over keys read from the range, standing
//     for hash object 0; stores per-key values to carry in x and y and
//     returns the lanes that go on;
//   test(h, x, y): the lanes that pass the hash object whose hash is h.
// CARRIED says how many of x, y are carried, COUNTS whether first and tests
// count one access per key tested.

inline uint32_t lanes_left(uint32_t s, uint32_t at) { return at >= s ? 0 : lanes_below(s - at); }

template <class Probe>
BULK_AVX2 inline void store_group_picked(Buffers& buf, uint32_t at, const KeyLanes& k, __m256i x, __m256i y,
                                         uint32_t mask) {
  const Compress order = compress_order(mask);
  store_picked(buf, at, k, order);
  if constexpr (Probe::CARRIED >= 1) store_picked(buf.x + at, x, order);
  if constexpr (Probe::CARRIED >= 2) store_picked(buf.y + at, y, order);
}

// One pass over the s keys still answering 1: hash object i and its test,
// the keys that pass compressed in place (a group is stored at or before
// where it was read). Returns how many pass.
template <class Probe>
BULK_AVX2 inline uint32_t refine(Buffers& buf, uint32_t s, const Probe& probe, uint32_t i) {
  const __m256i seed = set1(probe.seeds[i]);
  uint32_t kept = 0;
  for (uint32_t j = 0; j < s; j += GROUPS * LANES) {
    KeyLanes k[GROUPS];
    __m256i x[GROUPS], y[GROUPS];
    uint32_t mask[GROUPS];
    for (uint32_t g = 0; g < GROUPS; ++g) {
      k[g] = load_lanes(buf, j + g * LANES);
      if constexpr (Probe::CARRIED >= 1) x[g] = load(buf.x + j + g * LANES);
      if constexpr (Probe::CARRIED >= 2) y[g] = load(buf.y + j + g * LANES);
    }
    __m256i h[GROUPS];
    hash13<GROUPS>(k, seed, h);
    probe.test(h, x, y, mask);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      const uint32_t live = mask[g] & lanes_left(s, j + g * LANES);
      store_group_picked<Probe>(buf, kept, k[g], x[g], y[g], live);
      kept += static_cast<uint32_t>(__builtin_popcount(live));
    }
  }
  return kept;
}

// The count over a range, block by block: the first pass over the block's
// keys, then one pass per further hash object over the keys still
// answering 1.
template <class Probe>
BULK_AVX2 inline Tally count_levels(const Probe& probe, uint32_t levels, const unsigned char* keys, uint32_t count) {
  constexpr uint32_t STEP = GROUPS * LANES;
  static thread_local Buffers buf{};
  Tally tally;
  for (uint32_t start = 0; start < count; start += BLOCK) {
    const uint32_t n = count - start < BLOCK ? count - start : BLOCK;
    uint32_t s = 0;
    for (uint32_t j = 0; j < n; j += STEP) {
      KeyLanes k[GROUPS];
      __m256i x[GROUPS], y[GROUPS];
      uint32_t mask[GROUPS];
      prefetch_keys(keys, count, start + j, STEP);
      for (uint32_t g = 0; g < GROUPS; ++g) k[g] = load_keys(keys, start + j + g * LANES, count);
      probe.first(k, x, y, mask);
      for (uint32_t g = 0; g < GROUPS; ++g) {
        const uint32_t live = mask[g] & lanes_left(n, j + g * LANES);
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
// The eight bytes are fetched by scalar loads into one 64-bit word: on this
// Zen 1 machine a vpgatherdd costs more than the loads, and the integer
// pipes are idle while the vector ones hash.
BULK_AVX2 inline uint32_t bloom_bits_set(const uint8_t* bits, __m256i p) {
  alignas(32) uint32_t at[LANES];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_srli_epi32(p, 3));
  // Kept in a register at each step: left to itself the compiler parks the
  // bytes on the stack one by one and reads them back as a 64-bit word, a
  // load that store forwarding cannot serve.
  uint64_t packed = bits[at[0]];
  for (uint32_t l = 1; l < LANES; ++l) {
    packed |= uint64_t{bits[at[l]]} << (8 * l);
    asm("" : "+r"(packed));
  }
  const __m256i got = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(packed)));
  // Move the bit of each byte to the lane's sign.
  return sign_bits(_mm256_sllv_epi32(got, _mm256_add_epi32(_mm256_and_si256(p, set1(7)), set1(24))));
}

struct BloomProbe {
  static constexpr int CARRIED = 0;
  static constexpr bool COUNTS = true;
  const uint8_t* bits;
  const uint32_t* seeds;
  VectorDivisor div;

  BULK_AVX2 void test(const __m256i (&h)[GROUPS], const __m256i (&)[GROUPS], const __m256i (&)[GROUPS],
                      uint32_t (&mask)[GROUPS]) const {
    for (uint32_t g = 0; g < GROUPS; ++g) mask[g] = bloom_bits_set(bits, remainder(h[g], div));
  }
  BULK_AVX2 void first(const KeyLanes (&k)[GROUPS], __m256i (&x)[GROUPS], __m256i (&y)[GROUPS],
                       uint32_t (&mask)[GROUPS]) const {
    __m256i h[GROUPS];
    hash13<GROUPS>(k, set1(seeds[0]), h);
    test(h, x, y, mask);
  }
};

// ---- OneMemFilter ----

// The 64-bit words words[index] of the eight lanes, split into their low
// and high halves in lane order. Words 0, 1, 4, 5 and 2, 3, 6, 7 go into the
// 64-bit lanes of two registers, so one in-lane shuffle per half puts them in
// order. (Halves stored one by one and reloaded as a vector stall the load:
// no store forwarding from narrow stores to a wide load.)
struct WordHalves {
  __m256i low, high;
};

BULK_AVX2 inline WordHalves gather_words(const uint64_t* words, __m256i index) {
  alignas(32) uint32_t w[LANES];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), index);
  const auto word = [&](uint32_t l) { return static_cast<long long>(words[w[l]]); };
  const __m256 a = _mm256_castsi256_ps(_mm256_set_epi64x(word(5), word(4), word(1), word(0)));
  const __m256 b = _mm256_castsi256_ps(_mm256_set_epi64x(word(7), word(6), word(3), word(2)));
  return {_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD))};
}

// Lanes whose word (high:low) has bit number h % 64, counted from the most
// significant end.
BULK_AVX2 inline uint32_t onemem_bit_set(__m256i low, __m256i high, __m256i h) {
  const __m256i half = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(high), _mm256_castsi256_ps(low),
                                                            _mm256_castsi256_ps(_mm256_slli_epi32(h, 26))));
  return sign_bits(_mm256_sllv_epi32(half, _mm256_and_si256(h, set1(31))));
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

  BULK_AVX2 void first(const KeyLanes (&k)[GROUPS], __m256i (&x)[GROUPS], __m256i (&y)[GROUPS],
                       uint32_t (&mask)[GROUPS]) const {
    __m256i h[GROUPS], h0[GROUPS];
    hash13<GROUPS>(k, set1(selector_seed), h);
    hash13<GROUPS>(k, set1(seeds[0]), h0);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      const WordHalves word = gather_words(words, remainder(h[g], div));
      x[g] = word.low;
      y[g] = word.high;
      mask[g] = onemem_bit_set(x[g], y[g], h0[g]);
    }
  }
  BULK_AVX2 void test(const __m256i (&h)[GROUPS], const __m256i (&x)[GROUPS], const __m256i (&y)[GROUPS],
                      uint32_t (&mask)[GROUPS]) const {
    for (uint32_t g = 0; g < GROUPS; ++g) mask[g] = onemem_bit_set(x[g], y[g], h[g]);
  }
};

// ---- TwinBitFilter ----

// Lanes whose word (high:low) has bit number b % 64, counted from the least
// significant end.
BULK_AVX2 inline uint32_t twinbit_bit_set(const WordHalves& word, __m256i b) {
  const __m256i half = _mm256_castps_si256(_mm256_blendv_ps(
      _mm256_castsi256_ps(word.low), _mm256_castsi256_ps(word.high), _mm256_castsi256_ps(_mm256_slli_epi32(b, 26))));
  return sign_bits(_mm256_sllv_epi32(half, _mm256_xor_si256(_mm256_and_si256(b, set1(31)), set1(31))));
}

// Carries the key's offset in x. The first pass hashes hash object 0 and
// the offset side by side and tests both bits of the first word. (Testing bit
// p first and hashing the offset only for the keys that pass saves little:
// when the word count shares factors with 64, p and the word index agree
// modulo those factors, and at m = 23003 (360 words) bit p is set for 90% of
// the keys.)
struct TwinBitProbe {
  static constexpr int CARRIED = 1;
  static constexpr bool COUNTS = true;
  const uint64_t* words;
  const uint32_t* seeds;
  uint32_t offset_seed;
  VectorDivisor div;
  VectorDivisor div63;

  // Both bits of the word of hash h, with the key's offset.
  BULK_AVX2 uint32_t both_set(__m256i h, __m256i offset) const {
    const WordHalves word = gather_words(words, remainder(h, div));
    // Bits 0-5 of h + offset are those of (h % 64 + offset) % 64.
    return twinbit_bit_set(word, h) & twinbit_bit_set(word, _mm256_add_epi32(h, offset));
  }
  BULK_AVX2 void first(const KeyLanes (&k)[GROUPS], __m256i (&x)[GROUPS], __m256i (&)[GROUPS],
                       uint32_t (&mask)[GROUPS]) const {
    __m256i h[GROUPS], o[GROUPS];
    hash13<GROUPS>(k, set1(offset_seed), o);
    hash13<GROUPS>(k, set1(seeds[0]), h);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      x[g] = _mm256_add_epi32(remainder(o[g], div63), set1(1));
      mask[g] = both_set(h[g], x[g]);
    }
  }
  BULK_AVX2 void test(const __m256i (&h)[GROUPS], const __m256i (&x)[GROUPS], const __m256i (&)[GROUPS],
                      uint32_t (&mask)[GROUPS]) const {
    for (uint32_t g = 0; g < GROUPS; ++g) mask[g] = both_set(h[g], x[g]);
  }
};

}  // namespace

BULK_AVX2 Tally count_bloom_avx2(const BloomArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};
  return count_levels(BloomProbe{args.bits, args.seeds, vector_divisor(Divisor(args.m))}, args.k, keys, count);
}

BULK_AVX2 Tally count_onemem_avx2(const OneMemArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};  // the selector's word is read but no bit tested
  const OneMemProbe probe{args.words, args.seeds, args.selector_seed, vector_divisor(Divisor(args.word_count))};
  return count_levels(probe, args.k, keys, count);
}

BULK_AVX2 Tally count_twinbit_avx2(const TwinBitArgs& args, const unsigned char* keys, uint32_t count) {
  if (args.k == 0) return {count, 0};
  const TwinBitProbe probe{args.words,
                           args.seeds,
                           args.seeds[args.k],
                           vector_divisor(Divisor(args.word_count)),
                           vector_divisor(Divisor(63))};
  return count_levels(probe, args.k, keys, count);
}

BULK_AVX2 void hash_keys_avx2(const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out) {
  constexpr int G = GROUPS;
  const __m256i s = set1(seed);
  for (uint32_t j = 0; j < count; j += G * LANES) {
    KeyLanes k[G];
    for (int g = 0; g < G; ++g) k[g] = load_keys(keys, j + g * LANES < count ? j + g * LANES : count, count);
    __m256i h[G];
    hash13<G>(k, s, h);
    for (int g = 0; g < G; ++g) {
      const uint32_t at = j + g * LANES;
      if (at >= count) break;
      alignas(32) uint32_t v[LANES];
      _mm256_store_si256(reinterpret_cast<__m256i*>(v), h[g]);
      const uint32_t n = count - at < LANES ? count - at : LANES;
      std::memcpy(out + at, v, n * sizeof(uint32_t));
    }
  }
}

BULK_AVX2 void remainders_avx2(const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out) {
  const VectorDivisor div = vector_divisor(Divisor(d));
  for (uint32_t j = 0; j < count; j += LANES) {
    const uint32_t n = count - j < LANES ? count - j : LANES;
    alignas(32) uint32_t v[LANES] = {};
    std::memcpy(v, x + j, n * sizeof(uint32_t));
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), remainder(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)), div));
    std::memcpy(out + j, v, n * sizeof(uint32_t));
  }
}

}  // namespace bulk

#endif  // BULK_HAVE_AVX2
