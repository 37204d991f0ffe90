// The batched insert of the three filters: packed 13-byte keys in chunks,
// each chunk's hash values computed by the bulk kernels (and, for arrays
// past the L2 cache, its cells asked for) one chunk ahead of the chunk whose
// bits are set. Internal to the filters library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/key_len.h"
#include "filters/bulk_impl.h"
#include "filters/internal/bulk_count.h"

namespace filter_bench {

namespace chunked_insert {

// Keys per chunk: a chunk's cells (up to k of them per key) are asked for
// while the chunk before it is stored.
inline constexpr uint32_t CHUNK = 256;

// Values of key j of a chunk for row r: values[r * CHUNK + j].
struct Chunk {
  uint32_t first = 0;  // the chunk's first key
  uint32_t n = 0;      // its keys
  uint32_t* values = nullptr;
};

// lookup2 of the chunk's keys under seed into row.
inline void hash_row(bulk::Impl impl, const unsigned char* keys, const Chunk& c, uint32_t seed, uint32_t* row) {
  bulk::hash_keys(impl, keys + std::size_t{c.first} * KEY_LEN, c.n, seed, row);
}

// Runs hash(chunk) for each chunk, and store(chunk) for it one chunk later,
// over count keys with rows values per key.
template <class Hash, class Store>
void run(uint32_t count, uint32_t rows, Hash&& hash, Store&& store) {
  if (count == 0) return;
  std::vector<uint32_t> buffer(std::size_t{2} * rows * CHUNK);
  Chunk pending;
  for (uint32_t first = 0, turn = 0; first < count; first += CHUNK, turn ^= 1) {
    const Chunk next{first, count - first < CHUNK ? count - first : CHUNK, buffer.data() + std::size_t{turn} * rows * CHUNK};
    hash(next);
    if (pending.n > 0) store(pending);
    pending = next;
  }
  store(pending);
}

}  // namespace chunked_insert

}  // namespace filter_bench
