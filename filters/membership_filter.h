// The face every membership filter shows, without a common base class: built
// from (m, k), fed and asked one key at a time, its size and its public
// counters read as they are. BloomFilter, OneMemFilter and TwinBitFilter have
// it; the driver, filter_scale and the tests take any type that has it.
#pragma once

#include <concepts>
#include <cstdint>

namespace filter_bench {

template <class Filter>
concept MembershipFilter =
    std::constructible_from<Filter, uint32_t, uint32_t> &&  // (m, k)
    requires(Filter& filter, const Filter& built, const unsigned char* key, uint32_t len, uint32_t m) {
      { filter.insert(key, len) } -> std::same_as<int>;  // 1
      { filter.query(key, len) } -> std::same_as<int>;   // 1: may hold the key, 0: does not
      // Bytes of the filter's array: for a filter built with m, and for this one.
      { Filter::byte_size_for(m) } -> std::same_as<uint64_t>;
      { built.byte_size() } -> std::same_as<uint64_t>;
      { built.insert_count } -> std::convertible_to<uint32_t>;
      { built.query_count } -> std::convertible_to<uint32_t>;
    };

// A filter that also counts its probes: access_count grows by the memory
// locations each query reads.
template <class Filter>
concept CountsAccesses = MembershipFilter<Filter> && requires(const Filter& built) {
  { built.access_count } -> std::convertible_to<uint32_t>;
};

// A filter that counts how many of a run of packed keys it holds in one call,
// with its counters advanced as by per-key queries.
template <class Filter>
concept BulkCounting = requires(Filter& filter, const unsigned char* keys, uint32_t count) {
  { filter.count_members(keys, count) } -> std::convertible_to<uint32_t>;
};

}  // namespace filter_bench
