// The peers table: one row per design and hash. A row type names its filter
// class, its name in tables and CSV files, its design and hash, and the k it
// is best built with at a number of bits per key; rows() gives the same rows
// at run time, behind one interface, for whatever walks all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "peers/binary_fuse.h"
#include "peers/cache_line_blocked.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"
#include "peers/register_blocked.h"
#include "peers/split_block.h"

namespace filter_bench {

namespace peers {

// The k with the lowest model rate for a blocked layout of B-bit blocks at
// bits_per_key (1 to MAX_K).
uint32_t best_blocked_k(uint32_t block_bits, double bits_per_key);

template <class Hash>
struct RegisterBlockedRow {
  using Filter = RegisterBlocked<Hash>;
  static constexpr bool STATIC = false;
  static uint32_t best_k(double bits_per_key) { return best_blocked_k(64, bits_per_key); }
};
template <class Hash>
struct CacheLineRow {
  using Filter = CacheLineBlocked<Hash>;
  static constexpr bool STATIC = false;
  static uint32_t best_k(double bits_per_key) { return best_blocked_k(512, bits_per_key); }
};
template <class Hash>
struct SplitBlockRow {
  using Filter = SplitBlock<Hash>;
  static constexpr bool STATIC = false;
  static uint32_t best_k(double) { return 8; }
};
template <class Hash>
struct FuseRow {
  using Filter = BinaryFuse8<Hash>;
  static constexpr bool STATIC = true;  // sizes itself from its keys
  static uint32_t best_k(double) { return 3; }
};

struct RblockXxh3 : RegisterBlockedRow<Xxh3> {
  static constexpr const char* NAME = "rblock_xxh3";
  static constexpr const char* WHAT = "register-blocked Bloom (64-bit word), XXH3-64";
};
struct RblockLookup2 : RegisterBlockedRow<Lookup2Pair> {
  static constexpr const char* NAME = "rblock_lookup2";
  static constexpr const char* WHAT = "register-blocked Bloom (64-bit word), two lookup2";
};
struct RblockOnemem : RegisterBlockedRow<OnememLookup2> {
  static constexpr const char* NAME = "rblock_onemem";
  static constexpr const char* WHAT = "register-blocked Bloom (64-bit word), onemem's k + 1 lookup2";
};
struct Line512Xxh3 : CacheLineRow<Xxh3> {
  static constexpr const char* NAME = "line512_xxh3";
  static constexpr const char* WHAT = "cache-line-blocked Bloom (512-bit block), XXH3-64";
};
struct Line512Lookup2 : CacheLineRow<Lookup2Pair> {
  static constexpr const char* NAME = "line512_lookup2";
  static constexpr const char* WHAT = "cache-line-blocked Bloom (512-bit block), two lookup2";
};
struct SbbfXxh3 : SplitBlockRow<Xxh3> {
  static constexpr const char* NAME = "sbbf_xxh3";
  static constexpr const char* WHAT = "split-block Bloom (256-bit block, Parquet salts), XXH3-64";
};
struct SbbfLookup2 : SplitBlockRow<Lookup2Pair> {
  static constexpr const char* NAME = "sbbf_lookup2";
  static constexpr const char* WHAT = "split-block Bloom (256-bit block, Parquet salts), two lookup2";
};
struct Fuse8Xxh3 : FuseRow<Xxh3> {
  static constexpr const char* NAME = "fuse8_xxh3";
  static constexpr const char* WHAT = "3-wise binary fuse, 8-bit fingerprints (static), XXH3-64";
};
struct Fuse8Lookup2 : FuseRow<Lookup2Pair> {
  static constexpr const char* NAME = "fuse8_lookup2";
  static constexpr const char* WHAT = "3-wise binary fuse, 8-bit fingerprints (static), two lookup2";
};

// Any row's filter behind one interface. Static designs sizes themselves:
// m is then ignored, and finish() builds them.
class AnyFilter {
 public:
  virtual ~AnyFilter() = default;
  virtual void insert(const unsigned char* key, std::size_t len) = 0;
  // Empty when the filter can answer; else why not (a static filter that
  // could not be built).
  virtual std::string finish() { return {}; }
  virtual bool query(const unsigned char* key, std::size_t len) const = 0;
  virtual void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers) const = 0;
  virtual uint64_t bytes() const = 0;
  virtual uint32_t k() const = 0;
  virtual double fp_model(double n) const = 0;
};

struct Row {
  const char* name;
  const char* what;
  bool is_static;
  uint32_t (*best_k)(double bits_per_key);
  std::unique_ptr<AnyFilter> (*make)(uint64_t m_bits, uint32_t k);
};

std::span<const Row> rows();
const Row* find_row(const std::string& name);

}  // namespace peers

}  // namespace filter_bench
