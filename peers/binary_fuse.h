// 3-wise binary fuse filter with 8-bit fingerprints (T. Mueller Graf,
// D. Lemire, "Binary Fuse Filters: Fast and Smaller Than Xor Filters", JEA
// 27, 2022): a static filter, built once from all its keys.
//
// The slots form segments of L = 2^floor(ln n / ln 3.33 + 2.25) slots (at
// most 2^18), about n * max(1.125, 0.875 + 0.25 ln 10^6 / ln n) slots in all.
// A key's hash h (its 64-bit hash mixed with the filter's seed) picks
// h0 = mulhi(h, S * L) over the first S = segments - 2 segments, h1 = (h0 +
// L) xor ((h >> 18) & (L - 1)) and h2 = (h0 + 2L) xor (h & (L - 1)), one slot
// in each of three consecutive segments; a query answers whether
// B[h0] xor B[h1] xor B[h2] equals the key's fingerprint h xor (h >> 32).
//
// Construction peels the 3-hypergraph of the keys ordered by their slots:
// slots holding one key are taken off one by one, and in reverse order each
// such slot gets the value that makes its key's three slots XOR to the
// fingerprint. If keys remain, it starts over with the next seed, at most
// max_attempts times. Keys with equal 64-bit hashes would never peel: they
// are removed first (and counted) or, if asked, the build is refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "peers/batch_pipeline.h"
#include "peers/placed_array.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

namespace binary_fuse {

enum class Duplicates : uint8_t { remove, refuse };

struct BuildOptions {
  Duplicates duplicates = Duplicates::remove;
  uint32_t max_attempts = 100;
  // Slots per key; 0: the paper's rule above.
  double size_factor = 0;
};

struct BuildResult {
  bool built = false;
  uint32_t attempts = 0;     // seeds tried
  uint64_t keys = 0;         // distinct keys held (when built)
  uint64_t duplicates = 0;   // keys whose hash equals an earlier key's
  std::string message;       // why it was not built, or what was removed
};

// Murmur3's 64-bit finalizer: a bijection, so distinct hashes stay distinct
// under every seed.
inline uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

inline uint8_t fingerprint(uint64_t h) { return static_cast<uint8_t>(h ^ (h >> 32)); }

// The filter over 64-bit key hashes.
class Table {
 public:
  BuildResult build(std::vector<uint64_t> key_hashes, const BuildOptions& options = {});

  // A key's three slots and fingerprint: probe() computes them, test()
  // reads the slots (a batched query asks for them in between).
  struct Probe {
    uint32_t s[3];
    uint8_t fingerprint;
  };
  Probe probe(uint64_t key_hash) const {
    const uint64_t h = mix(key_hash + seed_);
    const Slots p = slots_of(h);
    return {{p.s[0], p.s[1], p.s[2]}, fingerprint(h)};
  }
  void ask(const Probe& p) const {
    for (const uint32_t s : p.s) prefetch(fingerprints_.data() + s);
  }
  bool test(const Probe& p) const {
    const uint8_t* b = fingerprints_.data();
    return p.fingerprint == (b[p.s[0]] ^ b[p.s[1]] ^ b[p.s[2]]);
  }
  // Whether it holds any key (an empty or unbuilt table answers 0).
  bool empty() const { return fingerprints_.size() == 0; }

  bool contains(uint64_t key_hash) const { return !empty() && test(probe(key_hash)); }

  uint64_t bytes() const { return fingerprints_.size(); }
  uint32_t segment_length() const { return segment_length_; }
  bool huge_pages() const { return fingerprints_.huge_pages(); }
  const void* array() const { return fingerprints_.data(); }

  // The geometry for n distinct keys at size_factor slots per key (0: the
  // paper's rule): L and the slot count, a multiple of L.
  struct Geometry {
    uint32_t segment_length = 0;
    uint64_t slots = 0;
  };
  static Geometry geometry(uint64_t n, double size_factor = 0);
  uint64_t seed() const { return seed_; }
  uint64_t read_fields() const {
    return reinterpret_cast<uintptr_t>(fingerprints_.data()) + fingerprints_.size() + seed_ + segment_length_ +
           segment_mask_ + segment_count_length_;
  }

 private:
  struct Slots {
    uint32_t s[3];
  };
  Slots slots_of(uint64_t h) const {
    const auto h0 = static_cast<uint32_t>((static_cast<unsigned __int128>(h) * segment_count_length_) >> 64);
    const uint32_t h1 = (h0 + segment_length_) ^ (static_cast<uint32_t>(h >> 18) & segment_mask_);
    const uint32_t h2 = (h0 + 2 * segment_length_) ^ (static_cast<uint32_t>(h) & segment_mask_);
    return {{h0, h1, h2}};
  }

  PlacedArray<uint8_t> fingerprints_;
  uint64_t seed_ = 0;
  uint32_t segment_length_ = 0;
  uint32_t segment_mask_ = 0;
  uint64_t segment_count_length_ = 0;  // S * L: the range of h0
};

}  // namespace binary_fuse

// The filter over keys: insert() collects their hashes, finish() builds.
// Queries before finish() answer 0.
template <class Hash>
class BinaryFuse8 {
  static_assert(!Hash::PER_BIT, "the fuse filter takes one 64-bit hash");

 public:
  static constexpr const char* DESIGN = "binary_fuse8";

  explicit BinaryFuse8(binary_fuse::BuildOptions options = {}) : options_(options) {}

  // Room for n keys' hashes ahead of their inserts.
  void reserve(std::size_t n) { pending_.reserve(n); }
  void insert(const unsigned char* key, std::size_t len) { pending_.push_back(Hash::hash(key, len)); }
  const binary_fuse::BuildResult& finish() {
    result_ = table_.build(std::move(pending_), options_);
    pending_ = {};
    return result_;
  }
  const binary_fuse::BuildResult& result() const { return result_; }

  bool query(const unsigned char* key, std::size_t len) const { return table_.contains(Hash::hash(key, len)); }

  // answers[i] = query(keys + i * len): each key's three slots asked for
  // as it is hashed, read a chunk later.
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                   Kernel kernel = bulk::best()) const {
    if (answered_one_by_one(*this, keys, len, count, answers)) return;
    if (table_.empty()) {
      std::fill(answers, answers + count, uint8_t{0});
      return;
    }
    batched<Hash, binary_fuse::Table::Probe>(
        keys, len, count, kernel, 3,
        [&](uint64_t h) {
          const binary_fuse::Table::Probe p = table_.probe(h);
          table_.ask(p);
          return p;
        },
        [&](std::size_t first, std::size_t n, const binary_fuse::Table::Probe* p) {
          for (std::size_t j = 0; j < n; ++j) answers[first + j] = static_cast<uint8_t>(table_.test(p[j]));
        });
  }

  uint64_t bytes() const { return table_.bytes(); }
  uint64_t read_fields() const { return table_.read_fields(); }
  bool huge_pages() const { return table_.huge_pages(); }
  const void* array() const { return table_.array(); }
  uint64_t bits() const { return table_.bytes() * 8; }
  uint32_t k() const { return 3; }
  double fp_model(double) const { return fingerprint_fp(8); }
  static uint64_t bytes_for_keys(uint64_t n) { return n == 0 ? 0 : binary_fuse::Table::geometry(n).slots; }
  static double fp_rate(uint64_t, double, uint32_t) { return fingerprint_fp(8); }
  static uint32_t hashes_positive(uint32_t) { return Hash::LOOKUP2_CALLS; }
  static uint32_t hashes_negative(uint32_t) { return Hash::LOOKUP2_CALLS; }

 private:
  binary_fuse::BuildOptions options_;
  binary_fuse::Table table_;
  binary_fuse::BuildResult result_;
  std::vector<uint64_t> pending_;
};

}  // namespace peers

}  // namespace filter_bench
