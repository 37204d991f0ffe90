// AVX-512 bulk counts: lookup2 of sixteen 13-byte keys in the lanes of one
// register, the probes of all sixteen tested at once into a lane mask, and
// the keys that still answer 1 compressed (vpcompressd) to the front of the
// block's buffers for the next hash object. Every function here carries the
// target attribute, so the rest of the program runs on any x86-64.
#include "filters/internal/bulk_kernels.h"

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

#include "core/lookup2.h"

#define BULK_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,popcnt")))
#include "filters/internal/bulk_lanes.h"

namespace filter_bench {

namespace bulk {
namespace {

// The byte picks that move 32-bit word w of eight keys into lanes 0-7 (and
// the same for lanes 8-15) out of a 128-byte table of two registers: bytes
// 0-63 of the eight keys, then bytes 40-103.
struct TransposeTable {
  alignas(64) uint8_t word[4][64];
};

constexpr TransposeTable make_transpose_table() {
  TransposeTable t{};
  for (uint32_t w = 0; w < 4; ++w)
    for (uint32_t lane = 0; lane < 16; ++lane)
      for (uint32_t byte = 0; byte < 4; ++byte) {
        const uint32_t at = KEY_LEN * (lane % 8) + 4 * w + byte;  // past 103 only for the unused bytes of d
        t.word[w][4 * lane + byte] = static_cast<uint8_t>(at < 64 ? at : at < 104 ? 64 + at - 40 : 0);
      }
  return t;
}

alignas(64) constexpr TransposeTable TRANSPOSE = make_transpose_table();

struct Avx512 {
  using vec = __m512i;
  static constexpr uint32_t LANES = 16;
  // Three groups of sixteen keys hashed side by side: 5-8% faster than two
  // on the Zen 4 machine.
  static constexpr uint32_t GROUPS = 3;

  struct Keys {
    vec a, b, c, d;
  };

  BULK_TARGET static vec set1(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  BULK_TARGET static vec add(vec x, vec y) { return _mm512_add_epi32(x, y); }
  BULK_TARGET static vec load(const uint32_t* p) { return _mm512_loadu_si512(p); }

  BULK_TARGET static void store(uint32_t* p, vec v) { _mm512_storeu_si512(p, v); }

  template <int SHIFT>
  BULK_TARGET static vec mix_step(vec x, vec y, vec z) {
    const vec shifted = SHIFT > 0 ? _mm512_slli_epi32(z, SHIFT) : _mm512_srli_epi32(z, -SHIFT);
    return _mm512_xor_si512(_mm512_sub_epi32(_mm512_sub_epi32(x, y), z), shifted);
  }

  // Word w of sixteen keys, from bytes 0-63 and 40-103 of keys 0-7 (low0,
  // high0) and the same of keys 8-15; keep masks the bytes to keep.
  BULK_TARGET static vec key_word(uint32_t w, __mmask64 keep, vec low0, vec high0, vec low8, vec high8) {
    const vec idx = _mm512_load_si512(TRANSPOSE.word[w]);
    return _mm512_mask_blend_epi32(0xFF00, _mm512_maskz_permutex2var_epi8(keep, low0, idx, high0),
                                   _mm512_maskz_permutex2var_epi8(keep, low8, idx, high8));
  }

  // Keys p[0..15] (key l at p + 13 l) into lanes 0..15. Reads exactly the
  // 208 bytes of the sixteen keys.
  BULK_TARGET static Keys transpose16(const unsigned char* p) {
    const vec r0 = _mm512_loadu_si512(p);
    const vec r1 = _mm512_loadu_si512(p + 40);
    const vec r2 = _mm512_loadu_si512(p + 8 * KEY_LEN);
    const vec r3 = _mm512_loadu_si512(p + 8 * KEY_LEN + 40);
    constexpr __mmask64 ALL = ~__mmask64{0};
    constexpr __mmask64 LOW_BYTES = 0x1111111111111111ull;
    const vec golden = set1(lookup2::GOLDEN_RATIO);
    return {add(key_word(0, ALL, r0, r1, r2, r3), golden), add(key_word(1, ALL, r0, r1, r2, r3), golden),
            key_word(2, ALL, r0, r1, r2, r3), key_word(3, LOW_BYTES, r0, r1, r2, r3)};
  }

  // The last, partial group goes through a copy.
  BULK_TARGET static Keys load_keys(const unsigned char* keys, uint32_t first, uint32_t count) {
    if (first < count && count - first >= LANES) return transpose16(keys + std::size_t{first} * KEY_LEN);
    alignas(64) unsigned char tail[LANES * KEY_LEN] = {};
    const uint32_t n = first >= count ? 0 : count - first;
    if (n > 0) std::memcpy(tail, keys + std::size_t{first} * KEY_LEN, std::size_t{n} * KEY_LEN);
    return transpose16(tail);
  }

  // Compressed in the register and stored whole: the compressing store
  // itself is microcoded and slow on AMD processors.
  using Pick = __mmask16;
  BULK_TARGET static Pick pick(uint32_t mask) { return static_cast<__mmask16>(mask); }
  BULK_TARGET static void store_picked(uint32_t* p, vec v, Pick mask) {
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi32(mask, v));
  }

  BULK_TARGET static vec mulhi(vec x, vec m) {
    const vec even = _mm512_srli_epi64(_mm512_mul_epu32(x, m), 32);
    const vec odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), m);
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
  }

  BULK_TARGET static vec remainder(vec x, const lanes::VectorDivisor<Avx512>& v) {
    const vec t = mulhi(x, v.magic);
    const vec q = _mm512_srl_epi32(add(t, _mm512_srl_epi32(_mm512_sub_epi32(x, t), v.shift1)), v.shift2);
    return _mm512_sub_epi32(x, _mm512_mullo_epi32(q, v.d));
  }

  // The mask of bit number b (0 .. BITS-1) of a BITS-bit cell, lane by lane.
  template <BitOrder ORDER, uint32_t BITS>
  BULK_TARGET static vec bit_masks(vec b) {
    if constexpr (ORDER == BitOrder::MsbFirst)
      return _mm512_srlv_epi32(set1(uint32_t{1} << (BITS - 1)), b);
    else
      return _mm512_sllv_epi32(set1(1), b);
  }

  // The sixteen bytes are fetched by scalar loads into two 64-bit words: no
  // slower here than a vpgatherdd, which would also read up to three bytes
  // past the end of the bit array.
  template <BitOrder ORDER>
  BULK_TARGET static uint32_t byte_bit_set(const uint8_t* bits, vec p) {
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
    const vec got = _mm512_cvtepu8_epi32(
        _mm_set_epi64x(static_cast<long long>(packed[1]), static_cast<long long>(packed[0])));
    return _mm512_test_epi32_mask(got, bit_masks<ORDER, 8>(_mm512_and_si512(p, set1(7))));
  }

  struct WordHalves {
    vec low, high;
  };

  // Two 8-word gathers, then one two-register permute per half.
  BULK_TARGET static WordHalves gather_words(const uint64_t* words, vec index) {
    const vec w0 = _mm512_i32gather_epi64(_mm512_castsi512_si256(index), words, 8);
    const vec w1 = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(index, 1), words, 8);
    const vec even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const vec odd = add(even, set1(1));
    return {_mm512_permutex2var_epi32(w0, even, w1), _mm512_permutex2var_epi32(w0, odd, w1)};
  }

  // Bit 5 of b picks the half: the one of bit numbers 32-63, high for
  // LsbFirst and low for MsbFirst.
  template <BitOrder ORDER>
  BULK_TARGET static uint32_t word_bit_set(vec low, vec high, vec b) {
    const __mmask16 upper = _mm512_test_epi32_mask(b, set1(32));
    const vec half = ORDER == BitOrder::MsbFirst ? _mm512_mask_blend_epi32(upper, high, low)
                                                 : _mm512_mask_blend_epi32(upper, low, high);
    return _mm512_test_epi32_mask(half, bit_masks<ORDER, 32>(_mm512_and_si512(b, set1(31))));
  }

  BULK_TARGET static vec load_first(const uint32_t* p, uint32_t n) {
    return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes::lanes_below<Avx512>(n)), p);
  }

  BULK_TARGET static void store_first(uint32_t* p, vec x, uint32_t n) {
    _mm512_mask_storeu_epi32(p, static_cast<__mmask16>(lanes::lanes_below<Avx512>(n)), x);
  }
};

}  // namespace

const Kernels& avx512_kernels() {
  static constexpr Kernels kernels{&lanes::count_bloom<Avx512>, &lanes::count_onemem<Avx512>, &lanes::count_twinbit<Avx512>,
                                   &lanes::query_bloom<Avx512>, &lanes::query_onemem<Avx512>, &lanes::query_twinbit<Avx512>,
                                   &lanes::hash_keys<Avx512>,   &lanes::remainders<Avx512>};
  return kernels;
}

}  // namespace bulk

}  // namespace filter_bench

#endif  // BULK_HAVE_AVX512
