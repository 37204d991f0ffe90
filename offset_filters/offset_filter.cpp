#include "offset_filters/offset_filter.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "offset_filters/byte_order.h"

// The two classes differ only in the offset base; everything else is shared
// here, written once over the filter type.
namespace {

template <class Filter>
void construct(Filter& f, uint32_t m, uint32_t k, uint32_t w) {
  f.m = std::max(m, 1u);
  f.k = std::min(k, FILTER_HASH_COUNT);
  f.w = std::clamp(w, 1u, offset_window::MAX_WIDTH);
  f.insert_count = 0;
  f.bits = std::make_unique<unsigned char[]>(offset_window::byte_count(f.m));
  f.access_count = 0;
  f.hashes = FILTER_HASHES;
}

template <class Filter>
void move_into(Filter& to, Filter& from) {
  to.bits = std::move(from.bits);
  to.m = std::exchange(from.m, 0);
  to.k = std::exchange(from.k, 0);
  to.w = std::exchange(from.w, 0);
  to.insert_count = from.insert_count;
  to.hashes = from.hashes;
  to.access_count = from.access_count;
}

// Sets bit r + d for each hash function; 0 when d is outside 0 .. w-1.
template <class Filter>
int store(Filter& f, const unsigned char* key, uint32_t len, uint32_t d) {
  if (d >= f.w) return 0;
  const uint32_t m = f.m, k = f.k;
  unsigned char* bits = f.bits.get();
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t p = f.hashes[i](key, len) % m + d;
    bits[p / 8] |= static_cast<unsigned char>(0x80u >> (p & 7));
  }
  ++f.insert_count;
  return 1;
}

// Largest offset d present in all of the key's windows, or -1.
template <class Filter>
int largest_offset(Filter& f, const unsigned char* key, uint32_t len) {
  const uint32_t m = f.m, k = f.k, w = f.w;
  if (w == 0) return -1;
  const unsigned char* bits = f.bits.get();
  uint64_t common = (uint64_t{1} << w) - 1;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t r = f.hashes[i](key, len) % m;
    ++f.access_count;
    // Bit j of the window stands for offset w - 1 - j.
    const uint64_t window = (load_be64(&bits[r / 8]) << (r & 7)) >> (64 - w);
    common &= window;
    if (common == 0) return -1;
  }
  return static_cast<int>(w - 1) - std::countr_zero(common);
}

}  // namespace

ZeroBasedOffsetFilter::ZeroBasedOffsetFilter(uint32_t m, uint32_t k, uint32_t w) {
  construct(*this, m, k, w);
}
ZeroBasedOffsetFilter::ZeroBasedOffsetFilter(ZeroBasedOffsetFilter&& other) noexcept {
  move_into(*this, other);
}
ZeroBasedOffsetFilter& ZeroBasedOffsetFilter::operator=(ZeroBasedOffsetFilter&& other) noexcept {
  move_into(*this, other);
  return *this;
}
int ZeroBasedOffsetFilter::insert(const unsigned char* key, uint32_t len, uint32_t offset) {
  return store(*this, key, len, offset);
}
int ZeroBasedOffsetFilter::query(const unsigned char* key, uint32_t len) {
  return largest_offset(*this, key, len);
}

OneBasedOffsetFilter::OneBasedOffsetFilter(uint32_t m, uint32_t k, uint32_t w) {
  construct(*this, m, k, w);
}
OneBasedOffsetFilter::OneBasedOffsetFilter(OneBasedOffsetFilter&& other) noexcept {
  move_into(*this, other);
}
OneBasedOffsetFilter& OneBasedOffsetFilter::operator=(OneBasedOffsetFilter&& other) noexcept {
  move_into(*this, other);
  return *this;
}
// Offset c is stored as d = c - 1; c = 0 wraps to the largest value and is
// rejected with the other out-of-range offsets.
int OneBasedOffsetFilter::insert(const unsigned char* key, uint32_t len, uint32_t offset) {
  return store(*this, key, len, offset - 1);
}
int OneBasedOffsetFilter::query(const unsigned char* key, uint32_t len) {
  return largest_offset(*this, key, len) + 1;
}
