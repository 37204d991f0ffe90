#pragma once
// Runs too short to fill the vector lanes: the batched calls take them key
// by key. One key through the lanes cost 2.0-2.7x a query, two keys
// 1.2-1.5x, four 0.7-1.0x (20,000 filters of 23003 bits, out of cache, AVX2,
// Zen 4, 2026-12-21, load average 11).
#include <cstdint>

#include "core/key_len.h"

namespace filter_bench {

inline constexpr uint32_t SHORT_BATCH = 4;

// answers[i] = filter.query(key i); returns how many answered 1.
template <class Filter>
uint32_t query_each(Filter& filter, const unsigned char* keys, uint32_t count, uint8_t* answers) {
  uint32_t positives = 0;
  for (uint32_t i = 0; i < count; ++i) {
    answers[i] = static_cast<uint8_t>(filter.query(keys + std::size_t{i} * KEY_LEN, KEY_LEN));
    positives += answers[i];
  }
  return positives;
}

// The same through filter.query_uncounted, which leaves the counters alone.
template <class Filter>
uint32_t query_each_uncounted(const Filter& filter, const unsigned char* keys, uint32_t count, uint8_t* answers) {
  uint32_t positives = 0;
  for (uint32_t i = 0; i < count; ++i) {
    answers[i] = static_cast<uint8_t>(filter.query_uncounted(keys + std::size_t{i} * KEY_LEN, KEY_LEN));
    positives += answers[i];
  }
  return positives;
}

// filter.insert(key i) for each key; returns count.
template <class Filter>
uint32_t insert_each(Filter& filter, const unsigned char* keys, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) filter.insert(keys + std::size_t{i} * KEY_LEN, KEY_LEN);
  return count;
}

}  // namespace filter_bench
