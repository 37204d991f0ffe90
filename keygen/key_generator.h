// Synthetic key sets for the benchmark: each key is the 13 bytes of an IPv4
// flow 5-tuple (source address, destination address, source port,
// destination port, protocol; network byte order). Keys of one seed are
// pairwise distinct and identical on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "core/key_len.h"

namespace keygen {

using FlowKey = std::array<unsigned char, filter_bench::KEY_LEN>;

inline constexpr uint64_t DEFAULT_SEED = 0x5EED0F10A7B17E5ull;

// The index-th key of the set drawn with seed. Distinct indices give
// distinct keys: the two addresses are a bijection of the index.
FlowKey flow_key(uint64_t seed, uint64_t index);

// Writes count keys, one per line as 13 decimal byte values separated by
// single blanks. Returns false on a write error.
bool write_keys(std::FILE* out, uint64_t seed, uint64_t count);

}  // namespace keygen
