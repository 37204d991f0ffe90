// The peers table: one row type per design and hash, all of them in one
// type list (PeerRows). A row type names its filter class, its name in
// tables and CSV files, its description, its design and hash, and its k;
// rows() gives the same rows at run time, behind one interface, for
// whatever walks all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "peers/binary_fuse.h"
#include "peers/cache_line_blocked.h"
#include "peers/classic_bloom.h"
#include "peers/fp_model.h"
#include "peers/hashing.h"
#include "peers/register_blocked.h"
#include "peers/split_block.h"

namespace filter_bench {

namespace peers {

// The k with the lowest model rate for a blocked layout of B-bit blocks at
// bits_per_key (1 to MAX_K).
uint32_t best_blocked_k(uint32_t block_bits, double bits_per_key);
// The same for k bits anywhere (about ln 2 * bits_per_key).
uint32_t best_classic_k(double bits_per_key);

// What every row type carries besides its NAME and DESCRIPTION (the line
// filter_scale --help and scale/peers.tsv show): its filter class, the hash
// it is built over, whether it sizes itself from its keys (STATIC: m and k
// are then ignored), whether k is the caller's (FIXED_K) or the design's
// own, the k it is built with by default and the best k at a number of
// bits per key.
template <class FilterType, class HashType>
struct RowBase {
  using Filter = FilterType;
  using Hash = HashType;
  static constexpr const char* DESIGN = Filter::DESIGN;
  static constexpr HashKind HASH = Hash::KIND;
  // The hashes of kind HASH that one query computes at k (all of them, as a
  // batched query does).
  static constexpr uint32_t hashes(uint32_t k) { return Hash::count(k); }
};

// Each row also gives lines(k): the cache lines one query reads when it
// reads all it may (a batched query; a per-key negative may stop sooner).
// A row whose absent keys may read fewer gives lines_absent(k, m, n), the
// mean lines an absent key must read; without it an absent key reads all.

template <class Hash>
struct ClassicRow : RowBase<ClassicBloom<Hash>, Hash> {
  static constexpr bool STATIC = false, FIXED_K = true;
  static constexpr uint32_t DEFAULT_K = 6;
  static constexpr uint32_t lines(uint32_t k) { return k; }
  static double lines_absent(uint32_t k, double m_bits, double n) { return classic_probes_absent(k, m_bits, n); }
  static uint32_t best_k(double bits_per_key) { return best_classic_k(bits_per_key); }
};
template <class Hash>
struct RegisterBlockedRow : RowBase<RegisterBlocked<Hash>, Hash> {
  static constexpr bool STATIC = false, FIXED_K = true;
  static constexpr uint32_t DEFAULT_K = 6;
  static constexpr uint32_t lines(uint32_t) { return 1; }
  static uint32_t best_k(double bits_per_key) { return best_blocked_k(64, bits_per_key); }
};
template <class Hash>
struct CacheLineRow : RowBase<CacheLineBlocked<Hash>, Hash> {
  static constexpr bool STATIC = false, FIXED_K = true;
  static constexpr uint32_t DEFAULT_K = 6;
  static constexpr uint32_t lines(uint32_t) { return 1; }
  static uint32_t best_k(double bits_per_key) { return best_blocked_k(512, bits_per_key); }
};
template <class Hash>
struct SplitBlockRow : RowBase<SplitBlock<Hash>, Hash> {
  static constexpr bool STATIC = false, FIXED_K = false;
  static constexpr uint32_t DEFAULT_K = 8;
  static constexpr uint32_t lines(uint32_t) { return 1; }  // 32 bytes, aligned
  static uint32_t best_k(double) { return 8; }
};
template <class Hash>
struct FuseRow : RowBase<BinaryFuse8<Hash>, Hash> {
  static constexpr bool STATIC = true, FIXED_K = false;
  static constexpr uint32_t DEFAULT_K = 3;
  static constexpr uint32_t lines(uint32_t) { return 3; }  // one slot in each of three segments
  static uint32_t best_k(double) { return 3; }
};

struct ClassicXxh3 : ClassicRow<Xxh3> {
  static constexpr const char* NAME = "classic_xxh3";
  static constexpr const char* DESCRIPTION =
      "classic Bloom, k bits anywhere, double hashing of one XXH3-64 (default k 6)";
};
struct RblockXxh3 : RegisterBlockedRow<Xxh3> {
  static constexpr const char* NAME = "rblock_xxh3";
  static constexpr const char* DESCRIPTION = "register-blocked Bloom, XXH3-64 (default k 6)";
};
struct RblockLookup2 : RegisterBlockedRow<Lookup2Pair> {
  static constexpr const char* NAME = "rblock_lookup2";
  static constexpr const char* DESCRIPTION = "register-blocked Bloom, two lookup2 (default k 6)";
};
struct RblockOnemem : RegisterBlockedRow<OnememLookup2> {
  static constexpr const char* NAME = "rblock_onemem";
  static constexpr const char* DESCRIPTION = "register-blocked Bloom, onemem's k + 1 lookup2 (default k 6)";
};
struct Line512Xxh3 : CacheLineRow<Xxh3> {
  static constexpr const char* NAME = "line512_xxh3";
  static constexpr const char* DESCRIPTION = "512-bit cache-line-blocked Bloom, XXH3-64 (default k 6)";
};
struct Line512Lookup2 : CacheLineRow<Lookup2Pair> {
  static constexpr const char* NAME = "line512_lookup2";
  static constexpr const char* DESCRIPTION = "512-bit cache-line-blocked Bloom, two lookup2 (default k 6)";
};
struct SbbfXxh3 : SplitBlockRow<Xxh3> {
  static constexpr const char* NAME = "sbbf_xxh3";
  static constexpr const char* DESCRIPTION = "split-block Bloom (Parquet), 8 of 256 bits, XXH3-64";
};
struct SbbfLookup2 : SplitBlockRow<Lookup2Pair> {
  static constexpr const char* NAME = "sbbf_lookup2";
  static constexpr const char* DESCRIPTION = "split-block Bloom (Parquet), 8 of 256 bits, two lookup2";
};
struct Fuse8Xxh3 : FuseRow<Xxh3> {
  static constexpr const char* NAME = "fuse8_xxh3";
  static constexpr const char* DESCRIPTION = "binary fuse, 3-wise, 8-bit, static (sizes itself), XXH3-64";
};
struct Fuse8Lookup2 : FuseRow<Lookup2Pair> {
  static constexpr const char* NAME = "fuse8_lookup2";
  static constexpr const char* DESCRIPTION = "binary fuse, 3-wise, 8-bit, static (sizes itself), two lookup2";
};

template <class... Rows>
struct RowList {
  static constexpr std::size_t SIZE = sizeof...(Rows);
};

// The one registration of a peer: rows() below, filter_scale's rows and
// the behaviour tests (tests/peers) are all made from this list, in this
// order (scale/peers.tsv lists the same rows).
using PeerRows = RowList<ClassicXxh3, RblockXxh3, RblockLookup2, RblockOnemem, Line512Xxh3, Line512Lookup2,
                         SbbfXxh3, SbbfLookup2, Fuse8Xxh3, Fuse8Lookup2>;

// A row's filter as built for m bits and k (a static one ignores both and
// waits for finish_filter()).
template <class R>
typename R::Filter make_filter(uint64_t m_bits, uint32_t k) {
  if constexpr (R::STATIC) return typename R::Filter();
  else return typename R::Filter(m_bits, k);
}

// Builds a static filter from the keys inserted so far: empty, or why it
// could not be built. Other filters answer as they are filled.
template <class Filter>
std::string finish_filter(Filter& filter) {
  if constexpr (requires { filter.finish(); }) {
    const binary_fuse::BuildResult& r = filter.finish();
    return r.built ? std::string() : r.message;
  }
  return {};
}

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
  virtual void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                           Kernel kernel) const = 0;
  virtual uint64_t bytes() const = 0;
  virtual uint32_t k() const = 0;
  virtual double fp_model(double n) const = 0;
};

// A row of the list at run time.
struct Row {
  const char* name;
  const char* description;
  const char* design;
  HashKind hash;
  uint32_t (*hashes)(uint32_t k);
  uint32_t (*lines)(uint32_t k);
  bool is_static;
  bool fixed_k;
  uint32_t default_k;
  uint32_t (*best_k)(double bits_per_key);
  std::unique_ptr<AnyFilter> (*make)(uint64_t m_bits, uint32_t k);
};

std::span<const Row> rows();
const Row* find_row(const std::string& name);

}  // namespace peers

}  // namespace filter_bench
