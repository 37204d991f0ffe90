// AVX2 bulk counts: lookup2 of eight 13-byte keys in the lanes of one
// register, the probes of all eight tested at once, and the keys that still
// answer 1 compressed to the front of the block's buffers for the next hash
// object. Every function here carries the target attribute, so the rest of
// the program stays free of AVX2 code and runs on any x86-64.
#include "filters/internal/bulk_kernels.h"

#if BULK_HAVE_AVX2

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "core/lookup2.h"

#define BULK_TARGET __attribute__((target("avx2,popcnt")))
#include "filters/internal/bulk_lanes.h"

namespace filter_bench {

namespace bulk {
namespace {

// For each 4-bit mask, the byte shuffle that moves the selected 32-bit lanes
// of a 128-bit half to its front. A compress by halves: on the Zen 1 machine
// a vpermd costs about four times a 256-bit byte shuffle.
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

struct Avx2 {
  using vec = __m256i;
  static constexpr uint32_t LANES = 8;
  // Two groups of eight keys hashed side by side.
  static constexpr uint32_t GROUPS = 2;

  struct Keys {
    vec a, b, c, d;
  };

  BULK_TARGET static vec set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  BULK_TARGET static vec add(vec x, vec y) { return _mm256_add_epi32(x, y); }
  BULK_TARGET static vec load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  BULK_TARGET static void store(uint32_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

  // y - ... keeps the newest word z for last, so the step costs two dependent
  // operations.
  template <int SHIFT>
  BULK_TARGET static vec mix_step(vec x, vec y, vec z) {
    const vec shifted = SHIFT > 0 ? _mm256_slli_epi32(z, SHIFT) : _mm256_srli_epi32(z, -SHIFT);
    return _mm256_xor_si256(_mm256_sub_epi32(_mm256_sub_epi32(x, y), z), shifted);
  }

  BULK_TARGET static vec load_pair(const unsigned char* low, const unsigned char* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
  }

  // Keys p[0..7] (key l at p + 13 l) into lanes 0..7. Reads 16 bytes from
  // each key's start: p[0 .. 13 * 7 + 15] must be readable.
  BULK_TARGET static Keys transpose8(const unsigned char* p) {
    const vec r0 = load_pair(p, p + 4 * KEY_LEN);  // words 0-3 of keys 0 | 4
    const vec r1 = load_pair(p + KEY_LEN, p + 5 * KEY_LEN);
    const vec r2 = load_pair(p + 2 * KEY_LEN, p + 6 * KEY_LEN);
    const vec r3 = load_pair(p + 3 * KEY_LEN, p + 7 * KEY_LEN);
    const vec t0 = _mm256_unpacklo_epi32(r0, r1);  // w0 k0, w0 k1, w1 k0, w1 k1 | k4 k5
    const vec t1 = _mm256_unpacklo_epi32(r2, r3);
    const vec t2 = _mm256_unpackhi_epi32(r0, r1);  // w2, w3 of k0 k1 | k4 k5
    const vec t3 = _mm256_unpackhi_epi32(r2, r3);
    const vec golden = set1(lookup2::GOLDEN_RATIO);
    return {add(_mm256_unpacklo_epi64(t0, t1), golden), add(_mm256_unpackhi_epi64(t0, t1), golden),
            _mm256_unpacklo_epi64(t2, t3), _mm256_and_si256(_mm256_unpackhi_epi64(t2, t3), set1(0xFF))};
  }

  // A group that would read past the range's end goes through a copy.
  BULK_TARGET static Keys load_keys(const unsigned char* keys, uint32_t first, uint32_t count) {
    if (first < count && count - first > LANES)  // the 16th byte of key 7 is in key 8
      return transpose8(keys + std::size_t{first} * KEY_LEN);
    alignas(16) unsigned char tail[LANES * KEY_LEN + 3] = {};
    const uint32_t n = first >= count ? 0 : count - first;
    if (n > 0) std::memcpy(tail, keys + std::size_t{first} * KEY_LEN, std::size_t{n} * KEY_LEN);
    return transpose8(tail);
  }

  // The lanes of an 8-bit mask moved to the front, as two shuffles of
  // halves: the low half's lanes are stored at the destination, the high
  // half's right after them.
  struct Pick {
    __m128i low, high;
    uint32_t low_count;
  };

  BULK_TARGET static Pick pick(uint32_t mask) {
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(COMPRESS.entry[mask & 15])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(COMPRESS.entry[mask >> 4])),
            static_cast<uint32_t>(__builtin_popcount(mask & 15))};
  }

  BULK_TARGET static void store_picked(uint32_t* p, vec v, const Pick& c) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(_mm256_castsi256_si128(v), c.low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + c.low_count),
                     _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1), c.high));
  }

  // High 32 bits of the 32x32 products, lane by lane.
  BULK_TARGET static vec mulhi(vec x, vec m) {
    const vec even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), 32);
    const vec odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m);
    return _mm256_blend_epi32(even, odd, 0xAA);
  }

  BULK_TARGET static vec remainder(vec x, const lanes::VectorDivisor<Avx2>& v) {
    const vec t = mulhi(x, v.magic);
    const vec q = _mm256_srl_epi32(add(t, _mm256_srl_epi32(_mm256_sub_epi32(x, t), v.shift1)), v.shift2);
    return _mm256_sub_epi32(x, _mm256_mullo_epi32(q, v.d));
  }

  BULK_TARGET static uint32_t sign_bits(vec v) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
  }

  // The eight bytes are fetched by scalar loads into one 64-bit word: on the
  // Zen 1 machine a vpgatherdd costs more than the loads, and the integer
  // pipes are idle while the vector ones hash.
  template <BitOrder ORDER>
  BULK_TARGET static uint32_t byte_bit_set(const uint8_t* bits, vec p) {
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
    const vec got = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(packed)));
    // Move bit number p % 8 of each byte, counted from the top, to the
    // lane's sign.
    static_assert(ORDER == BitOrder::MsbFirst, "the one byte layout (bloom) counts from the top");
    return sign_bits(_mm256_sllv_epi32(got, add(_mm256_and_si256(p, set1(7)), set1(24))));
  }

  struct WordHalves {
    vec low, high;
  };

  // Words 0, 1, 4, 5 and 2, 3, 6, 7 go into the 64-bit lanes of two
  // registers, so one in-lane shuffle per half puts them in order. (Halves
  // stored one by one and reloaded as a vector stall the load: no store
  // forwarding from narrow stores to a wide load.)
  BULK_TARGET static WordHalves gather_words(const uint64_t* words, vec index) {
    alignas(32) uint32_t w[LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), index);
    const auto word = [&](uint32_t l) { return static_cast<long long>(words[w[l]]); };
    const __m256 a = _mm256_castsi256_ps(_mm256_set_epi64x(word(5), word(4), word(1), word(0)));
    const __m256 b = _mm256_castsi256_ps(_mm256_set_epi64x(word(7), word(6), word(3), word(2)));
    return {_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD))};
  }

  // Bit 5 of b picks the half (blendv reads it as the sign of b << 26), and
  // the shift moves the bit to the lane's sign.
  template <BitOrder ORDER>
  BULK_TARGET static uint32_t word_bit_set(vec low, vec high, vec b) {
    const __m256 upper_half = _mm256_castsi256_ps(_mm256_slli_epi32(b, 26));
    const vec bit = _mm256_and_si256(b, set1(31));
    if constexpr (ORDER == BitOrder::MsbFirst) {
      const vec half = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(high), _mm256_castsi256_ps(low), upper_half));
      return sign_bits(_mm256_sllv_epi32(half, bit));
    } else {
      const vec half = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high), upper_half));
      return sign_bits(_mm256_sllv_epi32(half, _mm256_xor_si256(bit, set1(31))));
    }
  }

  BULK_TARGET static vec load_first(const uint32_t* p, uint32_t n) {
    alignas(32) uint32_t v[LANES] = {};
    std::memcpy(v, p, n * sizeof(uint32_t));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
  }

  BULK_TARGET static void store_first(uint32_t* p, vec x, uint32_t n) {
    alignas(32) uint32_t v[LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), x);
    std::memcpy(p, v, n * sizeof(uint32_t));
  }
};

}  // namespace

const Kernels& avx2_kernels() {
  static constexpr Kernels kernels{&lanes::count_bloom<Avx2>, &lanes::count_onemem<Avx2>, &lanes::count_twinbit<Avx2>,
                                   &lanes::query_bloom<Avx2>, &lanes::query_onemem<Avx2>, &lanes::query_twinbit<Avx2>,
                                   &lanes::hash_keys<Avx2>,   &lanes::remainders<Avx2>};
  return kernels;
}

}  // namespace bulk

}  // namespace filter_bench

#endif  // BULK_HAVE_AVX2
