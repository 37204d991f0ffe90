// The loop of the peers' batched calls, as the filters' bulk queries run
// theirs: the keys are hashed a block at a time, each key's cells are asked
// for (prefetched) a distance of keys before the key is finished, so that
// the misses of many keys are in flight while earlier keys are tested.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

// Probes kept between asking for a key's cells and finishing it.
inline constexpr std::size_t PIPELINE_RING = 64;

// Cache lines asked for ahead of the key being finished. Zen 2 keeps 22
// L1 misses in flight; more lines ahead keep the queue full while the next
// keys hash.
inline constexpr std::size_t LINES_AHEAD = 48;

// Keys ahead for a design that reads `lines` cache lines a key.
constexpr std::size_t keys_ahead(std::size_t lines) {
  return std::clamp<std::size_t>(LINES_AHEAD / std::max<std::size_t>(lines, 1), 1, PIPELINE_RING);
}

inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }
inline void prefetch_for_write(const void* p) { __builtin_prefetch(p, 1, 3); }

// Calls of at most this many keys (the many-filters regime asks about one
// key per call) skip the ring: their keys are hashed and asked for
// together, then finished.
inline constexpr std::size_t SHORT_CALL = 8;

// For i in [0, count): value_i from hash_block (called with first, n and
// room for n values, n <= HASH_BLOCK, in order), probe_i = ask(value_i),
// which prefetches what the key reads, and finish(i, probe_i) `ahead` keys
// later (ahead from 1 to PIPELINE_RING).
template <class Value, class Probe, class HashBlock, class Ask, class Finish>
void pipeline(std::size_t count, std::size_t ahead, HashBlock&& hash_block, Ask&& ask, Finish&& finish) {
  if (count <= SHORT_CALL) {
    Value values[SHORT_CALL];
    Probe probes[SHORT_CALL];
    hash_block(0, count, values);
    for (std::size_t i = 0; i < count; ++i) probes[i] = ask(values[i]);
    for (std::size_t i = 0; i < count; ++i) finish(i, probes[i]);
    return;
  }
  // hash_block writes each value before it is read; GCC cannot see it
  // through the block's index, and clearing 2 KiB per call is not free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Value values[HASH_BLOCK];
  Probe ring[PIPELINE_RING];
  ahead = std::clamp<std::size_t>(ahead, 1, PIPELINE_RING);
  const auto value_of = [&](std::size_t j) -> const Value& {
    const std::size_t at = j % HASH_BLOCK;
    if (at == 0) hash_block(j, std::min(HASH_BLOCK, count - j), values);
    return values[at];
  };
  const std::size_t lead = std::min(ahead, count);
  for (std::size_t j = 0; j < lead; ++j) ring[j % PIPELINE_RING] = ask(value_of(j));
  for (std::size_t j = lead; j < count; ++j) {
    const std::size_t i = j - ahead;
    finish(i, ring[i % PIPELINE_RING]);
    ring[j % PIPELINE_RING] = ask(value_of(j));
  }
  for (std::size_t i = count - lead; i < count; ++i) finish(i, ring[i % PIPELINE_RING]);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace peers

}  // namespace filter_bench
