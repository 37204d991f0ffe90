// AVX2 split-block kernels: the eight bit masks of a key from one vector
// multiply by the salts, a shift and a variable shift of 1; insert ORs them
// into the block, a test asks vptest whether the block covers them. Every
// function carries the target attribute, so the rest of the program stays
// free of AVX2 code.
#include "peers/split_block.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define SPLIT_BLOCK_AVX2 __attribute__((target("avx2")))

namespace filter_bench {

namespace peers {

namespace split_block {

namespace {

SPLIT_BLOCK_AVX2 inline __m256i masks(uint32_t x) {
  const __m256i salts = _mm256_setr_epi32(static_cast<int>(SALT[0]), static_cast<int>(SALT[1]),
                                          static_cast<int>(SALT[2]), static_cast<int>(SALT[3]),
                                          static_cast<int>(SALT[4]), static_cast<int>(SALT[5]),
                                          static_cast<int>(SALT[6]), static_cast<int>(SALT[7]));
  const __m256i shifts = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(x)), salts), 27);
  return _mm256_sllv_epi32(_mm256_set1_epi32(1), shifts);
}

SPLIT_BLOCK_AVX2 inline bool covers(const uint64_t* block, uint32_t x) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  return _mm256_testc_si256(b, masks(x)) != 0;
}

}  // namespace

SPLIT_BLOCK_AVX2 void insert_avx2(uint64_t* block, uint32_t x) {
  __m256i* p = reinterpret_cast<__m256i*>(block);
  _mm256_storeu_si256(p, _mm256_or_si256(_mm256_loadu_si256(p), masks(x)));
}

SPLIT_BLOCK_AVX2 bool test_avx2(const uint64_t* block, uint32_t x) { return covers(block, x); }

SPLIT_BLOCK_AVX2 void test_chunk_avx2(const CellProbe* probes, std::size_t n, uint8_t* out) {
  for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(covers(probes[j].cell, probes[j].x));
}

}  // namespace split_block

}  // namespace peers

}  // namespace filter_bench

#else

namespace filter_bench::peers::split_block {

void insert_avx2(uint64_t* block, uint32_t x) { insert_scalar(block, x); }
bool test_avx2(const uint64_t* block, uint32_t x) { return test_scalar(block, x); }
void test_chunk_avx2(const CellProbe* probes, std::size_t n, uint8_t* out) {
  for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(test_scalar(probes[j].cell, probes[j].x));
}

}  // namespace filter_bench::peers::split_block

#endif
