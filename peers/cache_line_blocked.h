// Cache-line-blocked Bloom filter (F. Putze, P. Sanders, J. Singler,
// "Cache-, Hash- and Space-Efficient Bloom Filters", WEA 2007): all k bits of
// a key in one 512-bit block, one cache line, so a query reads one line.
//
// The block is fastrange(h_hi) over ceil(m / 512) blocks (on 64-byte
// boundaries when the array is large enough for a mapping of its own); bit i is the top 9 bits of h_lo * REHASH^i. A query tests all k
// bits without branches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/batch_pipeline.h"
#include "peers/blocked_kernels.h"
#include "peers/placed_array.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

template <class Hash>
class CacheLineBlocked {
  static_assert(!Hash::PER_BIT, "the cache-line layout splits one 64-bit hash");

 public:
  static constexpr const char* DESIGN = "cache_line_blocked";
  static constexpr uint32_t BLOCK_BITS = 512;
  static constexpr uint32_t BLOCK_WORDS = BLOCK_BITS / 64;

  static uint64_t block_count(uint64_t m_bits) { return std::max<uint64_t>(1, (m_bits + BLOCK_BITS - 1) / BLOCK_BITS); }
  static uint64_t bytes_for(uint64_t m_bits) { return block_count(m_bits) * 64; }

  CacheLineBlocked(uint64_t m_bits, uint32_t k)
      : blocks_(static_cast<uint32_t>(block_count(m_bits))), words_(uint64_t{blocks_} * BLOCK_WORDS),
        k_(std::min(k, MAX_K)) {}

  void insert(const unsigned char* key, std::size_t len) {
    const uint64_t h = Hash::hash(key, len);
    uint64_t* block = block_of(h);
    uint32_t x = static_cast<uint32_t>(h);
    for (uint32_t i = 0; i < k_; ++i) {
      const uint32_t bit = x >> 23;
      block[bit / 64] |= uint64_t{1} << (bit % 64);
      x *= REHASH;
    }
  }

  bool query(const unsigned char* key, std::size_t len) const {
    const uint64_t h = Hash::hash(key, len);
    return test(block_of(h), static_cast<uint32_t>(h));
  }

  // answers[i] = query(keys + i * len): each key's line asked for as it is
  // hashed, tested a chunk later (by the AVX2 kernel where it runs).
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                   Kernel kernel = bulk::best()) const {
    if (answered_one_by_one(*this, keys, len, count, answers)) return;
    const bool avx2 = kernel != Kernel::Scalar && blocked_avx2::available();
    batched<Hash, CellProbe>(
        keys, len, count, kernel, 1,
        [&](uint64_t h) {
          const uint64_t* block = block_of(h);
          prefetch(block);
          return CellProbe{block, static_cast<uint32_t>(h)};
        },
        [&](std::size_t first, std::size_t n, const CellProbe* p) {
          if (avx2) return blocked_avx2::cache_line_chunk(p, n, k_, answers + first);
          for (std::size_t j = 0; j < n; ++j) answers[first + j] = static_cast<uint8_t>(test(p[j].cell, p[j].x));
        });
  }

  uint64_t bytes() const { return uint64_t{blocks_} * 64; }
  uint64_t bits() const { return uint64_t{blocks_} * BLOCK_BITS; }
  uint32_t k() const { return k_; }
  double fp_model(double n) const { return blocked_bloom_fp(k_, BLOCK_BITS, static_cast<double>(bits()), n); }
  static double fp_rate(uint64_t m_bits, double n, uint32_t k) {
    return blocked_bloom_fp(std::min(k, MAX_K), BLOCK_BITS, static_cast<double>(block_count(m_bits) * BLOCK_BITS), n);
  }
  const uint64_t* words() const { return words_.data(); }
  bool huge_pages() const { return words_.huge_pages(); }
  const void* array() const { return words_.data(); }
  uint64_t read_fields() const { return reinterpret_cast<uintptr_t>(words_.data()) + blocks_ + k_; }
  std::size_t size() const { return words_.size(); }
  static uint32_t hashes_positive(uint32_t) { return Hash::LOOKUP2_CALLS; }
  static uint32_t hashes_negative(uint32_t) { return Hash::LOOKUP2_CALLS; }

 private:
  uint64_t* block_of(uint64_t h) {
    return words_.data() + uint64_t{fastrange32(static_cast<uint32_t>(h >> 32), blocks_)} * BLOCK_WORDS;
  }
  const uint64_t* block_of(uint64_t h) const {
    return words_.data() + uint64_t{fastrange32(static_cast<uint32_t>(h >> 32), blocks_)} * BLOCK_WORDS;
  }

  bool test(const uint64_t* block, uint32_t x) const {
    uint64_t all = 1;
    for (uint32_t i = 0; i < k_; ++i) {
      const uint32_t bit = x >> 23;
      all &= block[bit / 64] >> (bit % 64);
      x *= REHASH;
    }
    return (all & 1) != 0;
  }

  uint32_t blocks_;
  PlacedWords words_;
  uint32_t k_;
};

}  // namespace peers

}  // namespace filter_bench
