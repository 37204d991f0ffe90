// The filters the typed tests run over (TypedFilters), and what those tests
// need to know of each that the class itself does not say (FilterTraits).
// A filter joins with one entry in TypedFilters and one FilterTraits
// specialisation; there is no primary FilterTraits, so an entry without its
// traits does not compile. Every filter of the driver's variant table must be
// listed: Tables.EveryVariantFilterIsTyped (tests/driver) fails otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "filters/bloom_filter.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/onemem_layout.h"
#include "filters/internal/seeds.h"
#include "filters/internal/twinbit_layout.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"
#include "tests/filters/key_by_key_filter.h"

namespace filter_bench {

template <class... Filters>
struct FilterList {
  using Types = ::testing::Types<Filters...>;
};

// The shipped filters, and a test-only one without batched kernels that
// holds the face's key-by-key batched calls to the same tests.
using TypedFilters = FilterList<BloomFilter, OneMemFilter, TwinBitFilter, KeyByKeyFilter>;

// Each specialisation has:
//   NAME            its variant's command word (or a name of its own),
//                   naming its typed tests
//   MIN_M, MAX_K    the smallest m and the largest k its constructor takes
//   TYPICAL_K       the k filter_bench's m sweep builds it with
//   array(f)        the bytes of its array
//   kernel_query(f, keys, count, answers, impl, prefetch)
//                   where it has a batched kernel: its batched query through
//                   it with prefetching as asked, counters advanced as
//                   query_batch advances them (query_batch itself chooses by
//                   the array's size)
template <class Filter>
struct FilterTraits;

template <>
struct FilterTraits<BloomFilter> {
  static constexpr const char* NAME = "bf";
  static constexpr uint32_t MIN_M = 1, MAX_K = MAX_HASHES, TYPICAL_K = 6;
  static std::span<const uint8_t> array(const BloomFilter& f) { return {f.bits.get(), f.byte_size()}; }
  static uint32_t kernel_query(BloomFilter& f, const unsigned char* keys, uint32_t count, uint8_t* answers,
                               bulk::Impl impl, bool prefetch) {
    const auto seeds = seeds_of(f.hashes, f.k);
    const bulk::Tally t = bulk::query_bloom(impl, {f.bits.get(), f.m, f.k, seeds.data()}, keys, count, answers, prefetch);
    f.query_count += count;
    f.access_count += t.accesses;
    return t.positives;
  }
};

template <>
struct FilterTraits<OneMemFilter> {
  static constexpr const char* NAME = "onemem";
  static constexpr uint32_t MIN_M = 0, MAX_K = MAX_HASHES, TYPICAL_K = 6;
  static std::span<const uint8_t> array(const OneMemFilter& f) {
    return {reinterpret_cast<const uint8_t*>(f.words.get()), f.byte_size()};
  }
  static uint32_t kernel_query(OneMemFilter& f, const unsigned char* keys, uint32_t count, uint8_t* answers,
                               bulk::Impl impl, bool prefetch) {
    const auto seeds = seeds_of(f.hashes, f.k);
    const bulk::OneMemArgs args{f.words.get(), onemem::word_count(f.m), f.k, f.selector.seed(), seeds.data()};
    const bulk::Tally t = bulk::query_onemem(impl, args, keys, count, answers, prefetch);
    f.query_count += count;
    return t.positives;
  }
};

template <>
struct FilterTraits<TwinBitFilter> {
  static constexpr const char* NAME = "twinbit";
  static constexpr uint32_t MIN_M = 0, MAX_K = MAX_HASHES - 1, TYPICAL_K = 3;
  static std::span<const uint8_t> array(const TwinBitFilter& f) {
    return {reinterpret_cast<const uint8_t*>(f.words.get()), f.byte_size()};
  }
  static uint32_t kernel_query(TwinBitFilter& f, const unsigned char* keys, uint32_t count, uint8_t* answers,
                               bulk::Impl impl, bool prefetch) {
    const auto seeds = seeds_of(f.hashes, f.k + 1);
    const bulk::Tally t = bulk::query_twinbit(impl, {f.words.get(), twinbit::word_count(f.m), f.k, seeds.data()},
                                              keys, count, answers, prefetch);
    f.query_count += count;
    f.access_count += t.accesses;
    return t.positives;
  }
};

template <>
struct FilterTraits<KeyByKeyFilter> {
  static constexpr const char* NAME = "key_by_key";
  static constexpr uint32_t MIN_M = 1, MAX_K = MAX_HASHES, TYPICAL_K = 6;
  static std::span<const uint8_t> array(const KeyByKeyFilter& f) { return {f.bytes.get(), f.byte_size()}; }
};

// Typed tests named by the command word: "FilterBehaviour/bf.Moves".
struct FilterNames {
  template <class Filter>
  static std::string GetName(int) {
    return FilterTraits<Filter>::NAME;
  }
};

// The public counters of a filter, access_count where it has one, in a
// fixed order: query_count, insert_count, access_count.
template <class Filter>
std::vector<uint32_t> counters_of(const Filter& f) {
  std::vector<uint32_t> c = {f.query_count, f.insert_count};
  if constexpr (CountsAccesses<Filter>) c.push_back(f.access_count);
  return c;
}

}  // namespace filter_bench
