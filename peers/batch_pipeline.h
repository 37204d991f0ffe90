// The loop of the peers' batched calls, as the filters' bulk queries run
// theirs: the keys go in chunks; each key's cells are asked for
// (prefetched) as soon as its hash is known, and a chunk is finished
// (tested or set) once the next chunk's cells are asked for.
//
// The misses must leave evenly spaced, between the work of other keys: on
// the Zen 2 machine one random read at 64 MiB takes 8.8 ns with its address
// known ahead, the work done between misses hides under them, and a burst
// of misses holds back the work after it. So a hash computed key by key
// (XXH3) is computed in the key's ask; one computed in vector lanes
// (lookup2) for LANE_BLOCK keys at once, a closed loop of the filters'
// kernels in which no miss can leave.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

// Keys per chunk at most.
inline constexpr std::size_t MAX_CHUNK = 64;

// Keys per chunk: 48 cache lines' worth (at 64 MiB on the Zen 2 machine
// rblock_xxh3 took 12.2 ns a key with 48, 12.9 with 16, 13.3 with 64;
// classic_xxh3 67.9, 79.6 and 73.2).
constexpr std::size_t chunk_keys(std::size_t lines) {
  return std::clamp<std::size_t>(48 / std::max<std::size_t>(lines, 1), 1, MAX_CHUNK);
}

// Keys hashed together in lanes: the lanes hash a key for less in long
// passes. 256 keys took rblock_lookup2 at 64 MiB from 16.1 ns a key (64)
// to 14.4 on the Zen 2 machine, 1,024 no further.
inline constexpr std::size_t LANE_BLOCK = 256;

// Calls shorter than this take their keys one by one through the per-key
// query, as the filters' batched calls do: in the many-filters regime (one
// key a call) rblock_xxh3's pipeline took 129 ns a query, key by key 83,
// against 70 for the per-key query timed alone (filter_scale --modes many,
// 22,223 filters of 23,003 bits, Zen 2).
inline constexpr std::size_t SHORT_CALL = 4;

// answers[i] = filter.query(key i) for a call shorter than SHORT_CALL;
// whether it was one.
template <class Filter>
bool answered_one_by_one(const Filter& filter, const unsigned char* keys, std::size_t len, std::size_t count,
                         uint8_t* answers) {
  if (count >= SHORT_CALL) return false;
  for (std::size_t i = 0; i < count; ++i) answers[i] = static_cast<uint8_t>(filter.query(keys + i * len, len));
  return true;
}

inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }
inline void prefetch_for_write(const void* p) { __builtin_prefetch(p, 1, 3); }

// The chunks of count keys, `chunk` keys each (1 to MAX_CHUNK): for each
// chunk, probe_j = ask(first, j) for each of its keys (key first + j),
// which hashes it and prefetches what it reads; then finish(first', n',
// probes') for the chunk before it, whose cells have been on their way
// since.
template <class Probe, class Ask, class Finish>
void pipeline(std::size_t count, std::size_t chunk, Ask&& ask, Finish&& finish) {
  chunk = std::clamp<std::size_t>(chunk, 1, MAX_CHUNK);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  Probe probes[2][MAX_CHUNK];
  for (std::size_t c = 0; c <= chunks; ++c) {
    if (c < chunks) {
      Probe* p = probes[c % 2];
      const std::size_t first = c * chunk, n = std::min(chunk, count - first);
      for (std::size_t j = 0; j < n; ++j) p[j] = ask(first, j);
    }
    if (c > 0) {
      const std::size_t first = (c - 1) * chunk;
      finish(first, std::min(chunk, count - first), static_cast<const Probe*>(probes[(c - 1) % 2]));
    }
  }
}

// A key's cell (its word or block) and the 32 bits its bit numbers come
// from: what the blocked designs' batched queries test.
struct CellProbe {
  const uint64_t* cell;
  uint32_t x;
};

// The batched call of a design over one 64-bit hash: probe = make(h) (which
// prefetches what the key reads) for each key's hash h, finish(first, n,
// probes) for each chunk, in the pipeline above; the hash key by key, or in
// lanes where Hash has them for keys of this length.
template <class Hash, class Probe, class Make, class Finish>
void batched(const unsigned char* keys, std::size_t len, std::size_t count, Kernel kernel, std::size_t lines,
             Make&& make, Finish&& finish) {
  if constexpr (Hash::LANES) {
    if (len == KEY_LEN) {
      uint32_t values[Hash::PASSES][LANE_BLOCK];
      return pipeline<Probe>(
          count, chunk_keys(lines),
          [&](std::size_t first, std::size_t j) {
            const std::size_t i = first + j, at = i % LANE_BLOCK;
            if (at == 0)
              for (std::size_t p = 0; p < Hash::PASSES; ++p)
                lookup2_many(kernel, keys + i * len, len, std::min(LANE_BLOCK, count - i), Hash::pass_seed(p),
                             values[p]);
            const uint32_t* halves[Hash::PASSES];
            for (std::size_t p = 0; p < Hash::PASSES; ++p) halves[p] = values[p];
            return make(Hash::join(halves, at));
          },
          finish);
    }
  }
  // The key length as a constant where it is the usual one: XXH3 then takes
  // its 9-to-16-byte path without its length's branches.
  pipeline<Probe>(
      count, chunk_keys(lines),
      [&](std::size_t first, std::size_t j) {
        const std::size_t i = first + j;
        return make(len == KEY_LEN ? Hash::hash(keys + i * KEY_LEN, KEY_LEN) : Hash::hash(keys + i * len, len));
      },
      finish);
}

}  // namespace peers

}  // namespace filter_bench
