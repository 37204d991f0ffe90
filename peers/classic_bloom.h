// Classic Bloom filter (B. H. Bloom, "Space/Time Trade-offs in Hash Coding
// with Allowable Errors", CACM 13(7), 1970): k bits anywhere in m bits, their
// positions from one 64-bit hash by double hashing (A. Kirsch,
// M. Mitzenmacher, "Less Hashing, Same Performance: Building a Better Bloom
// Filter", ESA 2006).
//
// With h1 the low and h2 the high 32 bits of the key's hash, bit i is
// fastrange(h1 + i * h2 mod 2^32) over the m bits. The sums are taken modulo
// 2^32 and then scaled onto m, not reduced modulo m: the k sums are distinct
// whenever h2 != 0 (2^-32 of keys), so the short cycles that the enhanced
// form (Dillinger and Manolios, 2004) was made against do not arise, and
// no division is needed. m is rounded up to whole 64-bit words, every bit of
// which is used.
//
// A per-key query stops at the first clear bit. The batched calls hash a
// block of keys, ask for all k words of each key a few keys ahead, then test
// (or set) them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/batch_pipeline.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"
#include "peers/placed_array.h"

namespace filter_bench {

namespace peers {

template <class Hash>
class ClassicBloom {
  static_assert(!Hash::PER_BIT, "double hashing splits one 64-bit hash");

 public:
  static constexpr const char* DESIGN = "classic_bloom";

  static uint64_t word_count(uint64_t m_bits) { return std::clamp<uint64_t>((m_bits + 63) / 64, 1, MAX_WORDS); }
  static uint64_t bytes_for(uint64_t m_bits) { return word_count(m_bits) * 8; }

  ClassicBloom(uint64_t m_bits, uint32_t k)
      : words_(word_count(m_bits)), bits_(words_.size() * 64), k_(std::clamp<uint32_t>(k, 1, MAX_K)) {}

  void insert(const unsigned char* key, std::size_t len) { set(Hash::hash(key, len)); }

  bool query(const unsigned char* key, std::size_t len) const {
    const uint64_t h = Hash::hash(key, len);
    uint32_t x = static_cast<uint32_t>(h);
    const auto step = static_cast<uint32_t>(h >> 32);
    for (uint32_t i = 0; i < k_; ++i, x += step)
      if (!bit_set(position(x))) return false;
    return true;
  }

  // insert() of keys[0 .. count-1], len bytes each: the same bits.
  void insert_batch(const unsigned char* keys, std::size_t len, std::size_t count, Kernel kernel = bulk::best()) {
    if (count < SHORT_CALL) {
      for (std::size_t i = 0; i < count; ++i) insert(keys + i * len, len);
      return;
    }
    uint64_t* words = words_.data();
    batched<Hash, uint64_t>(
        keys, len, count, kernel, k_,
        [&](uint64_t h) {
          for_each_position(h, [&](uint32_t p) { prefetch_for_write(words + p / 64); });
          return h;
        },
        [&](std::size_t, std::size_t n, const uint64_t* h) {
          for (std::size_t j = 0; j < n; ++j) set(h[j]);
        });
  }

  // answers[i] = query(keys + i * len), all k words of a key read.
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                   Kernel kernel = bulk::best()) const {
    if (answered_one_by_one(*this, keys, len, count, answers)) return;
    const uint64_t* words = words_.data();
    batched<Hash, uint64_t>(
        keys, len, count, kernel, k_,
        [&](uint64_t h) {
          for_each_position(h, [&](uint32_t p) { prefetch(words + p / 64); });
          return h;
        },
        [&](std::size_t first, std::size_t n, const uint64_t* h) {
          for (std::size_t j = 0; j < n; ++j) {
            uint64_t all = 1;
            for_each_position(h[j], [&](uint32_t p) { all &= words[p / 64] >> (p % 64); });
            answers[first + j] = static_cast<uint8_t>(all & 1);
          }
        });
  }

  uint64_t bytes() const { return bits_ / 8; }
  uint64_t bits() const { return bits_; }
  uint32_t k() const { return k_; }
  double fp_model(double n) const { return classic_bloom_fp(k_, static_cast<double>(bits_), n); }
  static double fp_rate(uint64_t m_bits, double n, uint32_t k) {
    return classic_bloom_fp(std::clamp<uint32_t>(k, 1, MAX_K), static_cast<double>(word_count(m_bits) * 64), n);
  }
  const uint64_t* words() const { return words_.data(); }
  std::size_t size() const { return words_.size(); }
  bool huge_pages() const { return words_.huge_pages(); }
  const void* array() const { return words_.data(); }
  uint64_t read_fields() const { return reinterpret_cast<uintptr_t>(words_.data()) + bits_ + k_; }
  static uint32_t hashes_positive(uint32_t) { return Hash::LOOKUP2_CALLS; }
  static uint32_t hashes_negative(uint32_t) { return Hash::LOOKUP2_CALLS; }

 private:
  // Positions are scaled from 32 bits: at most 2^32 bits.
  static constexpr uint64_t MAX_WORDS = (uint64_t{1} << 32) / 64;

  uint32_t position(uint32_t x) const { return static_cast<uint32_t>((uint64_t{x} * bits_) >> 32); }
  bool bit_set(uint32_t p) const { return (words_[p / 64] >> (p % 64)) & 1; }
  void set(uint64_t h) {
    uint64_t* words = words_.data();
    for_each_position(h, [&](uint32_t p) { words[p / 64] |= uint64_t{1} << (p % 64); });
  }

  template <class Visit>
  void for_each_position(uint64_t h, Visit&& visit) const {
    uint32_t x = static_cast<uint32_t>(h);
    const auto step = static_cast<uint32_t>(h >> 32);
    for (uint32_t i = 0; i < k_; ++i, x += step) visit(position(x));
  }

  PlacedWords words_;
  uint64_t bits_;
  uint32_t k_;
};

}  // namespace peers

}  // namespace filter_bench
