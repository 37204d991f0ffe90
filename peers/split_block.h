// Split-block Bloom filter, as the Apache Parquet format lays it out: blocks
// of 256 bits, eight 32-bit words, and each key sets one bit in every word of
// its block (Putze et al.'s blocking with the split Bloom filter of Broder and
// Mitzenmacher's survey). Block = (h_hi * blocks) >> 32; with x = h_lo, word
// i gets bit (x * SALT[i]) >> 27. A query reads 32 bytes and asks whether all
// eight bits are set: one vptest with AVX2.
//
// The kernels (scalar, AVX2) are chosen at run time from what the processor
// offers, as the filters' bulk counts are; both give the same bits. A block
// is held as four 64-bit words, 32-bit word i in the low (even i) or high
// half of word i / 2: the same bytes as eight little-endian 32-bit words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "peers/batch_pipeline.h"
#include "peers/placed_array.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

namespace split_block {

inline constexpr uint32_t SALT[8] = {0x47b6137bu, 0x44974d91u, 0x8824ad5bu, 0xa2b7289du,
                                     0x705495c7u, 0x2df1424bu, 0x9efc4947u, 0x5c6bfb31u};
inline constexpr uint32_t WORDS = 8;
inline constexpr uint32_t BLOCK_BITS = 256;

enum class Impl : uint8_t { Scalar, Avx2 };

// What this processor runs, the fastest first; Scalar is always last.
std::span<const Impl> available();
Impl best();
const char* name(Impl impl);

inline constexpr uint32_t CELLS = 4;  // 64-bit words per block

// The bit of 32-bit word i of a block, as a bit number in 64-bit word i / 2.
constexpr uint32_t bit_of(uint32_t x, uint32_t i) { return (i % 2) * 32 + ((x * SALT[i]) >> 27); }

inline void insert_scalar(uint64_t* block, uint32_t x) {
  for (uint32_t i = 0; i < WORDS; ++i) block[i / 2] |= uint64_t{1} << bit_of(x, i);
}

inline bool test_scalar(const uint64_t* block, uint32_t x) {
  uint64_t all = 1;
  for (uint32_t i = 0; i < WORDS; ++i) all &= block[i / 2] >> bit_of(x, i);
  return (all & 1) != 0;
}

// The AVX2 forms (split_block_avx2.cpp): only where available() holds Avx2.
void insert_avx2(uint64_t* block, uint32_t x);
bool test_avx2(const uint64_t* block, uint32_t x);

// out[j] = whether the block of probes[j] holds the eight bits of its x,
// for a chunk of n probes: the AVX2 test (split_block_avx2.cpp; only where
// available() holds Avx2).
void test_chunk_avx2(const CellProbe* probes, std::size_t n, uint8_t* out);

inline uint32_t block_index(uint64_t h, uint32_t block_count) {
  return static_cast<uint32_t>(((h >> 32) * block_count) >> 32);
}

}  // namespace split_block

template <class Hash>
class SplitBlock {
  static_assert(!Hash::PER_BIT, "the split-block layout splits one 64-bit hash");

 public:
  static constexpr const char* DESIGN = "split_block";
  static constexpr uint32_t BLOCK_BITS = split_block::BLOCK_BITS;

  static uint64_t block_count(uint64_t m_bits) { return std::max<uint64_t>(1, (m_bits + BLOCK_BITS - 1) / BLOCK_BITS); }
  static uint64_t bytes_for(uint64_t m_bits) { return block_count(m_bits) * 32; }

  // k is always 8 (one bit per word); the argument is ignored. Avx2 on a
  // processor without it runs Scalar.
  SplitBlock(uint64_t m_bits, uint32_t = 8, split_block::Impl impl = split_block::best())
      : blocks_(static_cast<uint32_t>(block_count(m_bits))), words_(uint64_t{blocks_} * split_block::CELLS),
        avx2_(impl == split_block::Impl::Avx2 && split_block::best() == split_block::Impl::Avx2) {}

  void insert(const unsigned char* key, std::size_t len) {
    const uint64_t h = Hash::hash(key, len);
    uint64_t* block = words_.data() + uint64_t{split_block::block_index(h, blocks_)} * split_block::CELLS;
    if (avx2_)
      split_block::insert_avx2(block, static_cast<uint32_t>(h));
    else
      split_block::insert_scalar(block, static_cast<uint32_t>(h));
  }

  bool query(const unsigned char* key, std::size_t len) const {
    const uint64_t h = Hash::hash(key, len);
    const uint64_t* block = words_.data() + uint64_t{split_block::block_index(h, blocks_)} * split_block::CELLS;
    return avx2_ ? split_block::test_avx2(block, static_cast<uint32_t>(h))
                 : split_block::test_scalar(block, static_cast<uint32_t>(h));
  }

  // answers[i] = query(keys + i * len). The kernel hashes (lookup2 in
  // lanes) and tests: Scalar takes the scalar test, the others AVX2's where
  // the processor has it. By default this filter's own test.
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers) const {
    query_batch(keys, len, count, answers, avx2_ ? bulk::best() : Kernel::Scalar);
  }
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                   Kernel kernel) const {
    if (answered_one_by_one(*this, keys, len, count, answers)) return;
    const bool avx2 = kernel != Kernel::Scalar && split_block::best() == split_block::Impl::Avx2;
    const uint64_t* blocks = words_.data();
    batched<Hash, CellProbe>(
        keys, len, count, kernel, 1,
        [&](uint64_t h) {
          const uint64_t* block = blocks + uint64_t{split_block::block_index(h, blocks_)} * split_block::CELLS;
          prefetch(block);
          return CellProbe{block, static_cast<uint32_t>(h)};
        },
        [&](std::size_t first, std::size_t n, const CellProbe* p) {
          if (avx2) return split_block::test_chunk_avx2(p, n, answers + first);
          for (std::size_t j = 0; j < n; ++j)
            answers[first + j] = static_cast<uint8_t>(split_block::test_scalar(p[j].cell, p[j].x));
        });
  }

  split_block::Impl impl() const { return avx2_ ? split_block::Impl::Avx2 : split_block::Impl::Scalar; }
  uint64_t bytes() const { return uint64_t{blocks_} * 32; }
  uint64_t bits() const { return uint64_t{blocks_} * BLOCK_BITS; }
  uint32_t k() const { return split_block::WORDS; }
  double fp_model(double n) const { return split_block_fp(split_block::WORDS, 32, static_cast<double>(bits()), n); }
  static double fp_rate(uint64_t m_bits, double n, uint32_t) {
    return split_block_fp(split_block::WORDS, 32, static_cast<double>(block_count(m_bits) * BLOCK_BITS), n);
  }
  const uint64_t* words() const { return words_.data(); }
  // 32-bit word i of the array (block i / 8, word i % 8).
  uint32_t word32(std::size_t i) const { return static_cast<uint32_t>(words_[i / 2] >> (i % 2 * 32)); }
  bool huge_pages() const { return words_.huge_pages(); }
  const void* array() const { return words_.data(); }
  uint64_t read_fields() const { return reinterpret_cast<uintptr_t>(words_.data()) + blocks_ + avx2_; }
  std::size_t size() const { return words_.size(); }  // 64-bit words
  static uint32_t hashes_positive(uint32_t) { return Hash::LOOKUP2_CALLS; }
  static uint32_t hashes_negative(uint32_t) { return Hash::LOOKUP2_CALLS; }

 private:
  uint32_t blocks_;
  PlacedWords words_;
  bool avx2_;
};

}  // namespace peers

}  // namespace filter_bench
