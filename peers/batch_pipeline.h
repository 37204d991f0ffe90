// The loop of the peers' batched calls, as the filters' bulk queries run
// theirs: the keys go in chunks; each key's cells are asked for
// (prefetched) as soon as its hash is known, and a chunk is finished
// (tested or set) when the cells of the chunks after it are on their way.
//
// The misses must leave evenly spaced. Hashing a block of keys first and
// asking for its cells after was slower on the Zen 2 machine (rblock_xxh3 at
// 64 MiB: 14.8 against 11.1 ns a key, one 64-bit read 8.8 ns): its misses
// left in bursts, more of them than the 22 the core keeps in flight, and
// none left while the next block was hashed. So a hash computed key by key
// (XXH3) is computed in the ask itself; one computed a chunk at a time in
// vector lanes (lookup2, one pass per seed) has the asks of the chunk before
// it spread between its passes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/hashing.h"

namespace filter_bench {

namespace peers {

// Keys per chunk at most.
inline constexpr std::size_t MAX_CHUNK = HASH_BLOCK;

// Keys per chunk: 48 cache lines' worth for a hash computed key by key (at
// 64 MiB on the Zen 2 machine rblock_xxh3 took 12.2 ns a key with 48, 12.9
// with 16, 13.3 with 64; classic_xxh3 67.9, 79.6 and 73.2); 64 keys for one
// hashed in lanes, whose passes cost more per key over fewer (lookup2 of
// 13-byte keys with AVX2: 2.06 ns a key over 64 keys, 2.34 over 32, 1.85
// over 2,048).
constexpr std::size_t chunk_keys(std::size_t lines, bool lanes) {
  if (lanes) return MAX_CHUNK;
  return std::clamp<std::size_t>(48 / std::max<std::size_t>(lines, 1), 1, MAX_CHUNK);
}

inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }
inline void prefetch_for_write(const void* p) { __builtin_prefetch(p, 1, 3); }

// The chunks of count keys, `chunk` keys each (1 to MAX_CHUNK), key first + j
// being key j of a chunk that starts at first.
//
// With passes = 0: for each chunk, probe_j = ask(0, first, j) for each of
// its keys (hashing it and prefetching what it reads), then finish(first',
// n', probes') for the chunk before it.
//
// With passes > 0: for each chunk, pass(slot, first, n, p) for p from 0 to
// passes - 1 hash its keys into the caller's values of `slot` (0 or 1, the
// chunk's number mod 2); the asks of the chunk before it, ask(slot', first',
// j) from that chunk's values, are spread between these passes; then the
// chunk before that one is finished.
template <class Probe, class Pass, class Ask, class Finish>
void pipeline(std::size_t count, std::size_t chunk, std::size_t passes, Pass&& pass, Ask&& ask, Finish&& finish) {
  chunk = std::clamp<std::size_t>(chunk, 1, MAX_CHUNK);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  const auto first_of = [&](std::size_t c) { return c * chunk; };
  const auto size_of = [&](std::size_t c) { return std::min(chunk, count - c * chunk); };
  Probe probes[2][MAX_CHUNK];
  if (passes == 0) {
    for (std::size_t c = 0; c <= chunks; ++c) {
      if (c < chunks) {
        Probe* p = probes[c % 2];
        const std::size_t first = first_of(c), n = size_of(c);
        for (std::size_t j = 0; j < n; ++j) p[j] = ask(std::size_t{0}, first, j);
      }
      if (c > 0) finish(first_of(c - 1), size_of(c - 1), static_cast<const Probe*>(probes[(c - 1) % 2]));
    }
    return;
  }
  for (std::size_t c = 0; c <= chunks + 1; ++c) {
    const bool hashes = c < chunks, asks = c >= 1 && c - 1 < chunks;
    const std::size_t asked = asks ? size_of(c - 1) : 0;
    Probe* p = probes[(c + 1) % 2];  // chunk c - 1's
    std::size_t done = 0;
    for (std::size_t pass_number = 0; pass_number < passes; ++pass_number) {
      if (hashes) pass(c % 2, first_of(c), size_of(c), pass_number);
      const std::size_t share = asked * (pass_number + 1) / passes;
      for (; done < share; ++done) p[done] = ask((c + 1) % 2, first_of(c - 1), done);
    }
    if (c >= 2) finish(first_of(c - 2), size_of(c - 2), static_cast<const Probe*>(probes[c % 2]));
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
      uint32_t values[2][Hash::PASSES][MAX_CHUNK];
      return pipeline<Probe>(
          count, chunk_keys(lines, true), Hash::PASSES,
          [&](std::size_t slot, std::size_t first, std::size_t n, std::size_t pass) {
            lookup2_many(kernel, keys + first * len, len, n, Hash::pass_seed(pass), values[slot][pass]);
          },
          [&](std::size_t slot, std::size_t, std::size_t j) {
            const uint32_t* halves[Hash::PASSES];
            for (std::size_t p = 0; p < Hash::PASSES; ++p) halves[p] = values[slot][p];
            return make(Hash::join(halves, j));
          },
          finish);
    }
  }
  // The key length as a constant where it is the usual one: XXH3 then takes
  // its 9-to-16-byte path without its length's branches.
  const auto hash = [&](std::size_t i) {
    return len == KEY_LEN ? Hash::hash(keys + i * KEY_LEN, KEY_LEN) : Hash::hash(keys + i * len, len);
  };
  pipeline<Probe>(
      count, chunk_keys(lines, false), 0, [](std::size_t, std::size_t, std::size_t, std::size_t) {},
      [&](std::size_t, std::size_t first, std::size_t j) { return make(hash(first + j)); }, finish);
}

}  // namespace peers

}  // namespace filter_bench
