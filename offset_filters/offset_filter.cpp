#include "offset_filters/offset_filter.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "offset_filters/byte_order.h"

namespace filter_bench {

template <uint32_t BASE>
OffsetWindowFilter<BASE>::OffsetWindowFilter(uint32_t m, uint32_t k, uint32_t w)
    : bits(std::make_unique<unsigned char[]>(offset_window::byte_count(std::max(m, 1u)))),
      m(std::max(m, 1u)),
      k(std::min(k, FILTER_HASH_COUNT)),
      w(std::clamp(w, 1u, offset_window::MAX_WIDTH)),
      hashes(FILTER_HASHES) {}

template <uint32_t BASE>
OffsetWindowFilter<BASE>::OffsetWindowFilter(OffsetWindowFilter&& other) noexcept {
  *this = std::move(other);
}

template <uint32_t BASE>
OffsetWindowFilter<BASE>& OffsetWindowFilter<BASE>::operator=(OffsetWindowFilter&& other) noexcept {
  bits = std::move(other.bits);
  m = std::exchange(other.m, 0);
  k = std::exchange(other.k, 0);
  w = std::exchange(other.w, 0);
  insert_count = other.insert_count;
  hashes = other.hashes;
  access_count = other.access_count;
  return *this;
}

// Sets bit r + d for each hash function, d = offset - BASE; 0 when d is
// outside 0 .. w-1 (for BASE 1, offset 0 wraps to the largest value).
template <uint32_t BASE>
int OffsetWindowFilter<BASE>::insert(const unsigned char* key, uint32_t len, uint32_t offset) {
  const uint32_t d = offset - BASE;
  if (d >= w) return 0;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = hashes[i](key, len) % m + d;
    bits[p / 8] |= static_cast<unsigned char>(0x80u >> (p & 7));
  }
  ++insert_count;
  return 1;
}

// Largest d present in all of the key's windows, plus BASE; BASE - 1 when
// there is none.
template <uint32_t BASE>
int OffsetWindowFilter<BASE>::query(const unsigned char* key, uint32_t len) {
  constexpr int NONE = static_cast<int>(BASE) - 1;
  if (w == 0) return NONE;
  uint64_t common = (uint64_t{1} << w) - 1;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t r = hashes[i](key, len) % m;
    ++access_count;
    // Bit j of the window stands for d = w - 1 - j.
    const uint64_t window = (load_be64(&bits[r / 8]) << (r & 7)) >> (64 - w);
    common &= window;
    if (common == 0) return NONE;
  }
  return static_cast<int>(w - 1 + BASE) - std::countr_zero(common);
}

template class OffsetWindowFilter<0>;
template class OffsetWindowFilter<1>;

}  // namespace filter_bench
