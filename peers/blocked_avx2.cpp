// AVX2 tests of the register-blocked and cache-line-blocked layouts, a
// chunk of a batched query's probes per call. Every function here but the
// two entry points carries the target attribute, so the rest of the program
// stays free of AVX2 code.
//
// The scalar tests' chains of k multiplies are most of a batched query's
// work: with its array in L2 (2^20 bits) on the Zen 2 machine the
// register-blocked call took 7.2 ns a key scalar and 4.9 with these tests,
// the cache-line one 8.8 and 5.5, beside 1.9 ns of XXH3.
#include "peers/blocked_kernels.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define BLOCKED_AVX2 __attribute__((target("avx2")))
// The helpers are inlined into the loops: called, each costs more than
// its work.
#define BLOCKED_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace filter_bench {

namespace peers {

namespace blocked_avx2 {

namespace {

constexpr std::array<uint32_t, MAX_K> make_powers() {
  std::array<uint32_t, MAX_K> p{};
  uint32_t x = 1;
  for (uint32_t& v : p) {
    v = x;
    x *= REHASH;
  }
  return p;
}

// REHASH^i mod 2^32: lane i of group g multiplies h_lo into bit word 8g + i.
alignas(32) constexpr std::array<uint32_t, MAX_K> POWERS = make_powers();
static_assert(MAX_K % 8 == 0);

// The lanes of group g that hold one of k bits.
constexpr uint32_t lanes_used(uint32_t k, uint32_t g) { return k <= 8 * g ? 0 : std::min<uint32_t>(8, k - 8 * g); }

// What a call's keys share, for k bits in GROUPS groups of eight lanes.
template <uint32_t GROUPS>
struct Bits {
  __m256i powers[GROUPS];
  __m256i unused[GROUPS];  // register-blocked: 64 in the lanes past k, a shift count that sllv turns into 0
  uint32_t need[GROUPS];   // cache line: the lanes that hold a bit

  BLOCKED_AVX2_INLINE explicit Bits(uint32_t k) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t g = 0; g < GROUPS; ++g) {
      powers[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(POWERS.data() + 8 * g));
      const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes_used(k, g))), lane);
      unused[g] = _mm256_andnot_si256(used, _mm256_set1_epi32(64));
      need[g] = (1u << lanes_used(k, g)) - 1;
    }
  }

  template <int SHIFT>
  BLOCKED_AVX2_INLINE __m256i numbers(__m256i x, uint32_t g) const {
    return _mm256_srli_epi32(_mm256_mullo_epi32(x, powers[g]), SHIFT);
  }

  // The register-blocked mask: bit (h_lo * REHASH^i) >> 26 for i < k.
  BLOCKED_AVX2_INLINE uint64_t word_mask(uint32_t h_lo) const {
    const __m256i one = _mm256_set1_epi64x(1), x = _mm256_set1_epi32(static_cast<int>(h_lo));
    __m256i mask = _mm256_setzero_si256();
    for (uint32_t g = 0; g < GROUPS; ++g) {
      const __m256i s = _mm256_or_si256(numbers<26>(x, g), unused[g]);
      const __m256i low = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(s));
      const __m256i high = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(s, 1));
      mask = _mm256_or_si256(mask, _mm256_or_si256(_mm256_sllv_epi64(one, low), _mm256_sllv_epi64(one, high)));
    }
    const __m128i m = _mm_or_si128(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(m)) | static_cast<uint64_t>(_mm_extract_epi64(m, 1));
  }

  // Whether the 512-bit block holds bit (h_lo * REHASH^i) >> 23 for every
  // i < k: the bit's 32-bit word picked from the two halves of the block by
  // vpermd, its bit moved to the lane's sign.
  BLOCKED_AVX2_INLINE bool line_covers(const uint64_t* block, uint32_t h_lo) const {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 4));
    const __m256i x = _mm256_set1_epi32(static_cast<int>(h_lo)), five_bits = _mm256_set1_epi32(31);
    bool all = true;
    for (uint32_t g = 0; g < GROUPS; ++g) {
      const __m256i p = numbers<23>(x, g);
      const __m256i w = _mm256_srli_epi32(p, 5);
      const __m256 from_low = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, w));
      const __m256 from_high = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, w));
      const __m256i word = _mm256_castps_si256(
          _mm256_blendv_ps(from_low, from_high, _mm256_castsi256_ps(_mm256_slli_epi32(w, 28))));
      const __m256i at_sign = _mm256_sllv_epi32(word, _mm256_andnot_si256(p, five_bits));  // 31 - p % 32
      const auto set = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(at_sign)));
      all &= (set & need[g]) == need[g];
    }
    return all;
  }
};

// The register-blocked masks of four keys at once, one key in each 64-bit
// lane: k steps of x *= REHASH (vpmuludq keeps the low 32 bits right),
// bit (x >> 26) % 64 set. Over keys rather than over bits, a mask costs
// about 6 operations a key at k = 5 against 14 for one key in eight lanes:
// rblock_xxh3 at 64 MiB took 11.6 against 12.2 ns a key on the Zen 2
// machine.
BLOCKED_AVX2 void register_blocked(const CellProbe* probes, std::size_t n, uint32_t k, uint8_t* out) {
  const __m256i rehash = _mm256_set1_epi64x(REHASH), one = _mm256_set1_epi64x(1), six_bits = _mm256_set1_epi64x(63);
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    __m256i x = _mm256_setr_epi64x(probes[j].x, probes[j + 1].x, probes[j + 2].x, probes[j + 3].x);
    __m256i mask = _mm256_setzero_si256();
    for (uint32_t i = 0; i < k; ++i) {
      mask = _mm256_or_si256(mask, _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srli_epi64(x, 26), six_bits)));
      x = _mm256_mul_epu32(x, rehash);
    }
    const __m256i words = _mm256_setr_epi64x(static_cast<long long>(*probes[j].cell),
                                             static_cast<long long>(*probes[j + 1].cell),
                                             static_cast<long long>(*probes[j + 2].cell),
                                             static_cast<long long>(*probes[j + 3].cell));
    const __m256i missing = _mm256_andnot_si256(words, mask);
    const __m256i held = _mm256_cmpeq_epi64(missing, _mm256_setzero_si256());
    const auto bits = static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(held)));
    for (std::size_t l = 0; l < 4; ++l) out[j + l] = static_cast<uint8_t>((bits >> l) & 1);
  }
  for (; j < n; ++j) {
    uint32_t x = probes[j].x;
    uint64_t mask = 0;
    for (uint32_t i = 0; i < k; ++i, x *= REHASH) mask |= uint64_t{1} << (x >> 26);
    out[j] = static_cast<uint8_t>((*probes[j].cell & mask) == mask);
  }
}

template <uint32_t GROUPS>
BLOCKED_AVX2 void cache_line(const CellProbe* probes, std::size_t n, uint32_t k, uint8_t* out) {
  const Bits<GROUPS> bits(k);
  for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(bits.line_covers(probes[j].cell, probes[j].x));
}

}  // namespace

bool available() { return cpu::features().avx2; }

// Each loop made for the groups of eight bits that k takes, fully
// unrolled.
void register_blocked_chunk(const CellProbe* probes, std::size_t n, uint32_t k, uint8_t* out) {
  register_blocked(probes, n, k, out);
}
void cache_line_chunk(const CellProbe* probes, std::size_t n, uint32_t k, uint8_t* out) {
  switch ((k + 7) / 8) {
    case 0:
    case 1: return cache_line<1>(probes, n, k, out);
    case 2: return cache_line<2>(probes, n, k, out);
    case 3: return cache_line<3>(probes, n, k, out);
    default: return cache_line<4>(probes, n, k, out);
  }
}

}  // namespace blocked_avx2

}  // namespace peers

}  // namespace filter_bench

#else

namespace filter_bench::peers::blocked_avx2 {

bool available() { return false; }

// Never called: available() is false here.
void register_blocked_chunk(const CellProbe*, std::size_t, uint32_t, uint8_t*) { std::abort(); }
void cache_line_chunk(const CellProbe*, std::size_t, uint32_t, uint8_t*) { std::abort(); }

}  // namespace filter_bench::peers::blocked_avx2

#endif
