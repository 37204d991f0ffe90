// The registry: one constant table of every library string hash, each with
// its name and its verification value. Tests, benchmarks and the strhash tool
// walk this table; adding a hash is adding one row in registry.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "hashes/hash_fn.h"

namespace filter_bench {

struct HashEntry {
  std::string_view name;
  HashFn fn;
  uint32_t verification;  // verification_value(fn), pinned as a constant

  // fn of a key given as a byte span or a string view, for C++ callers: the
  // key's bytes as they are, zero bytes included (a key is bytes, never
  // text), so no cast is needed. Throws std::invalid_argument for a key
  // longer than 2^32 - 1 bytes, which fn's 32-bit length cannot state.
  uint32_t hash(std::span<const std::byte> key) const;
  uint32_t hash(std::span<const unsigned char> key) const;
  uint32_t hash(std::string_view key) const;
};

// Every row, in a fixed order.
std::span<const HashEntry> hash_registry();

// The row called `name`, or nullptr.
const HashEntry* find_hash(std::string_view name);

// The keys K_i = bytes 0, 1, ..., i - 1 for i = 0..255 are hashed; the 256
// results, as 4-byte little-endian words, form a 1024-byte buffer whose hash
// is the verification value.
uint32_t verification_value(HashFn fn);

}  // namespace filter_bench
