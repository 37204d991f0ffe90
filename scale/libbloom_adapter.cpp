/*
 * Wraps one heap-held libbloom filter for the benchmark. A caller first asks whether m and n can
 * be built, then constructs, which allocates the bit array; inserts and queries then work on that
 * array. Counted queries advance a counter kept outside libbloom's struct.
 */
#include "scale/libbloom_adapter.h"

#include <bloom.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/key_len.h"

namespace filter_bench::scale {

struct LibbloomHandle {
  // Zeroed, since a constructor that throws still destroys the handle, and bloom_free then sees
  // this struct.
  struct bloom filter {};
  ~LibbloomHandle() { bloom_free(&filter); }
};
static_assert(sizeof(LibbloomHandle) + 16 <= LibbloomAdapter::OBJECT_HEAP_BYTES);

namespace {

constexpr double LN2_SQUARED = 0.480453013918201424667;  // ln(2)^2

// The half bit keeps libbloom's truncation to int from landing on m - 1: m = 10000, n = 1000 gives
// 10.0005 bits per key, 10000.5 in all, cut to 10000.
double error_for(uint32_t m, uint32_t n) {
  return std::exp(-(static_cast<double>(m) + 0.5) / static_cast<double>(n) * LN2_SQUARED);
}

}  // namespace

std::optional<std::string> LibbloomAdapter::cannot_build(uint32_t m, uint32_t n, uint32_t) {
  // bloom_init refuses fewer entries; its bit count is an int.
  if (n < 1000) return "libbloom needs at least 1000 keys";
  if (m > static_cast<uint32_t>(INT_MAX) - 1) return "libbloom counts bits in an int (at most 2^31 - 2 bits)";
  // exp underflows to 0 past roughly 1550 bits per key.
  if (error_for(m, n) <= 0.0) return "bits per key too high for libbloom's error rate";
  return std::nullopt;
}

LibbloomAdapter::LibbloomAdapter(uint32_t m, uint32_t n, uint32_t) : handle_(new LibbloomHandle), n_(n) {
  // cannot_build refuses what bloom_init refuses; it fails then only when
  // its calloc does.
  if (bloom_init(&handle_->filter, static_cast<int>(n), error_for(m, n)) != 0) throw std::bad_alloc();
}

// Defaulted here, where LibbloomHandle is complete, as unique_ptr's deleter requires.
LibbloomAdapter::~LibbloomAdapter() = default;
LibbloomAdapter::LibbloomAdapter(LibbloomAdapter&&) noexcept = default;

int LibbloomAdapter::insert(const unsigned char* key) {
  bloom_add(&handle_->filter, key, static_cast<int>(filter_bench::KEY_LEN));
  // 1 even when bloom_add finds all the key's bits already set.
  return 1;
}

int LibbloomAdapter::query(const unsigned char* key) {
  ++query_count_;
  return bloom_check(&handle_->filter, key, static_cast<int>(filter_bench::KEY_LEN));
}

int LibbloomAdapter::query_uncounted(const unsigned char* key) const {
  return bloom_check(&handle_->filter, key, static_cast<int>(filter_bench::KEY_LEN));
}

uint64_t LibbloomAdapter::read_metadata() const {
  const struct bloom& b = handle_->filter;
  return static_cast<uint64_t>(b.bits) + static_cast<uint64_t>(b.hashes) + reinterpret_cast<uintptr_t>(b.bf) +
         query_count_;
}

const void* LibbloomAdapter::array() const { return handle_->filter.bf; }

uint64_t LibbloomAdapter::bytes() const { return static_cast<uint64_t>(handle_->filter.bytes); }
uint64_t LibbloomAdapter::bits() const { return static_cast<uint64_t>(handle_->filter.bits); }
uint32_t LibbloomAdapter::k() const { return static_cast<uint32_t>(handle_->filter.hashes); }

}  // namespace filter_bench::scale
