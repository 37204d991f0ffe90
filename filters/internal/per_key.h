// What the three filters' per-key and bulk operations share. Internal to the
// filters library.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "core/key_len.h"
#include "filters/seeded_hash.h"

// op(len) with len as a compile-time KEY_LEN when it is the driver's length,
// so that the inlined hash code folds it; op(len) with the run-time value
// otherwise. Op is a generic lambda over the length type.
template <class Op>
[[gnu::always_inline]] inline int with_key_len(uint32_t len, Op&& op) {
  using CommonKeyLen = std::integral_constant<uint32_t, KEY_LEN>;
  return len == CommonKeyLen::value ? op(CommonKeyLen{}) : op(len);
}

// The seeds of hashes[0 .. count-1], in order: what the bulk kernels hash
// with.
inline std::array<uint32_t, MAX_HASHES> seeds_of(const std::array<SeededHash, MAX_HASHES>& hashes, uint32_t count) {
  std::array<uint32_t, MAX_HASHES> seeds{};
  for (uint32_t i = 0; i < count; ++i) seeds[i] = hashes[i].seed();
  return seeds;
}
