// Register-blocked Bloom filter (H. Lang, T. Neumann, A. Kemper, P. Boncz,
// "Performance-Optimal Filtering: Bloom Overtakes Cuckoo at High
// Throughput", PVLDB 12(5), 2019): all k bits of a key in one 64-bit word,
// so a query reads one word and tests it against a mask.
//
// With a 64-bit hash (Xxh3, Lookup2Pair) the word is fastrange(h_hi) over
// ceil(m / 64) words and bit i is the top 6 bits of h_lo * REHASH^i; a query
// builds the whole mask and compares once, without branches. With
// OnememLookup2 the layout is onemem's exactly: m / 64 + 1 words, the word
// lookup2(prime 8) % words, bit i lookup2(prime i) % 64 with bit 0 the most
// significant, and a query stops at the first clear bit, as onemem's does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "filters/internal/fast_mod.h"
#include "peers/batch_pipeline.h"
#include "peers/blocked_kernels.h"
#include "peers/placed_array.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

template <class Hash>
class RegisterBlocked {
 public:
  static constexpr const char* DESIGN = "register_blocked";
  static constexpr uint32_t BLOCK_BITS = 64;

  static uint64_t word_count(uint64_t m_bits) {
    if constexpr (Hash::PER_BIT) return m_bits / 64 + 1;
    return std::max<uint64_t>(1, (m_bits + 63) / 64);
  }
  static uint64_t bytes_for(uint64_t m_bits) { return word_count(m_bits) * 8; }

  RegisterBlocked(uint64_t m_bits, uint32_t k)
      : words_(word_count(m_bits)), count_(static_cast<uint32_t>(words_.size())), word_of_(count_),
        k_(std::min(k, MAX_K)) {}

  void insert(const unsigned char* key, std::size_t len) {
    const Probe p = probe(key, len);
    words_[p.word] |= p.mask;
  }

  bool query(const unsigned char* key, std::size_t len) const {
    if constexpr (Hash::PER_BIT) {
      const uint64_t w = words_[Hash::selector(key, len) % count_];
      for (uint32_t i = 0; i < k_; ++i)
        if ((w & onemem_mask(Hash::bit(key, len, i))) == 0) return false;
      return true;
    } else {
      const Probe p = probe(key, len);
      return (words_[p.word] & p.mask) == p.mask;
    }
  }

  // answers[i] = query(keys + i * len): each key's word asked for as it is
  // hashed, tested a chunk later (its mask built by the AVX2 kernel where it
  // runs). onemem's k + 1 hashes go a chunk at a time, a pass of the
  // kernel's lanes each.
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                   Kernel kernel = bulk::best()) const {
    if (answered_one_by_one(*this, keys, len, count, answers)) return;
    const uint64_t* words = words_.data();
    if constexpr (Hash::PER_BIT) {
      onemem_batch(keys, len, count, answers, kernel);
    } else {
      const bool avx2 = kernel != Kernel::Scalar && blocked_avx2::available();
      batched<Hash, CellProbe>(
          keys, len, count, kernel, 1,
          [&](uint64_t h) {
            const uint64_t* word = words + fastrange32(static_cast<uint32_t>(h >> 32), count_);
            prefetch(word);
            return CellProbe{word, static_cast<uint32_t>(h)};
          },
          [&](std::size_t first, std::size_t n, const CellProbe* p) {
            if (avx2) return blocked_avx2::register_blocked_chunk(p, n, k_, answers + first);
            for (std::size_t j = 0; j < n; ++j) {
              const uint64_t mask = mask_of(p[j].x);
              answers[first + j] = static_cast<uint8_t>((*p[j].cell & mask) == mask);
            }
          });
    }
  }

  uint64_t bytes() const { return uint64_t{count_} * 8; }
  uint64_t bits() const { return uint64_t{count_} * 64; }
  uint32_t k() const { return k_; }
  double fp_model(double n) const { return blocked_bloom_fp(k_, BLOCK_BITS, static_cast<double>(bits()), n); }
  // The model for a filter built from m_bits and k.
  static double fp_rate(uint64_t m_bits, double n, uint32_t k) {
    return blocked_bloom_fp(std::min(k, MAX_K), BLOCK_BITS, static_cast<double>(word_count(m_bits) * 64), n);
  }
  const uint64_t* words() const { return words_.data(); }
  bool huge_pages() const { return words_.huge_pages(); }
  const void* array() const { return words_.data(); }
  // What a query reads of the object before the bits: array, size, k.
  uint64_t read_fields() const { return reinterpret_cast<uintptr_t>(words_.data()) + count_ + k_; }
  std::size_t size() const { return count_; }

  // Lookup2 hashes a query computes at least: positive, negative.
  static uint32_t hashes_positive(uint32_t k) { return Hash::PER_BIT ? k + 1 : lookup2_calls(); }
  static uint32_t hashes_negative(uint32_t k) { return Hash::PER_BIT ? (k > 0 ? 2 : 1) : lookup2_calls(); }

 private:
  struct Probe {
    uint32_t word;
    uint64_t mask;
  };

  static constexpr uint32_t lookup2_calls() {
    if constexpr (Hash::PER_BIT) return 0;
    else return Hash::LOOKUP2_CALLS;
  }
  static uint64_t onemem_mask(uint32_t h) { return (uint64_t{1} << 63) >> (h % 64); }

  Probe probe(const unsigned char* key, std::size_t len) const {
    if constexpr (Hash::PER_BIT) {
      uint64_t mask = 0;
      for (uint32_t i = 0; i < k_; ++i) mask |= onemem_mask(Hash::bit(key, len, i));
      return {Hash::selector(key, len) % count_, mask};
    } else {
      return probe_of(Hash::hash(key, len));
    }
  }

  Probe probe_of(uint64_t h) const {
    return {fastrange32(static_cast<uint32_t>(h >> 32), count_), mask_of(static_cast<uint32_t>(h))};
  }

  uint64_t mask_of(uint32_t x) const {
    uint64_t mask = 0;
    for (uint32_t i = 0; i < k_; ++i) {
      mask |= uint64_t{1} << (x >> 26);
      x *= REHASH;
    }
    return mask;
  }

  // onemem's k + 1 hashes LANE_BLOCK keys at a time in the kernel's lanes,
  // each key's word asked for after.
  void onemem_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                    Kernel kernel) const {
    const uint64_t* words = words_.data();
    Probe block[LANE_BLOCK];
    pipeline<Probe>(
        count, chunk_keys(1),
        [&](std::size_t first, std::size_t j) {
          const std::size_t i = first + j, at = i % LANE_BLOCK;
          if (at == 0) onemem_block(keys + i * len, len, std::min(LANE_BLOCK, count - i), kernel, block);
          prefetch(words + block[at].word);
          return block[at];
        },
        [&](std::size_t first, std::size_t n, const Probe* p) {
          for (std::size_t j = 0; j < n; ++j)
            answers[first + j] = static_cast<uint8_t>((words[p[j].word] & p[j].mask) == p[j].mask);
        });
  }

  // onemem's hashing of n keys (n at most LANE_BLOCK): the selector, then
  // one bit hash after another over all of them, each a pass of the
  // kernel's lanes.
  void onemem_block(const unsigned char* keys, std::size_t len, std::size_t n, Kernel kernel, Probe* out) const {
    uint32_t h[LANE_BLOCK];
    lookup2_many(kernel, keys, len, n, prime_table[Hash::SELECTOR_PRIME_INDEX], h);
    for (std::size_t j = 0; j < n; ++j) out[j] = {word_of_(h[j]), 0};
    for (uint32_t i = 0; i < k_; ++i) {
      lookup2_many(kernel, keys, len, n, prime_table[i], h);
      for (std::size_t j = 0; j < n; ++j) out[j].mask |= onemem_mask(h[j]);
    }
  }

  PlacedWords words_;
  uint32_t count_;
  FastMod word_of_;  // x % count_ without a division (onemem's word)
  uint32_t k_;
};

}  // namespace peers

}  // namespace filter_bench
