// The AVX2 tests of the register-blocked and cache-line-blocked layouts'
// batched queries (blocked_avx2.cpp): the k bit numbers of a key from one
// vector multiply of its x by REHASH^0 .. REHASH^7, eight at a time, where
// the scalar form runs a chain of k multiplies. The same answers as the
// scalar tests; the layouts are those of register_blocked.h and
// cache_line_blocked.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "peers/batch_pipeline.h"

namespace filter_bench {

namespace peers {

namespace blocked_avx2 {

// Whether this processor runs the kernels below.
bool available();

// out[j] for a chunk of n probes of a batched query, k from 1 to MAX_K:
// whether word *cell holds bit (x * REHASH^i) >> 26 for every i < k
// (register-blocked), or the 512-bit block at cell bit (x * REHASH^i) >> 23
// (cache-line-blocked). Only where available().
void register_blocked_chunk(const CellProbe* probes, std::size_t n, uint32_t k, uint8_t* out);
void cache_line_chunk(const CellProbe* probes, std::size_t n, uint32_t k, uint8_t* out);

}  // namespace blocked_avx2

}  // namespace peers

}  // namespace filter_bench
