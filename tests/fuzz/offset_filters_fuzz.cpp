// The offset-window filters with fuzzer-chosen (m, k, w) inside the limits
// (1 <= m, k <= 18, 1 <= w <= 57) and a script of inserts and queries: every
// stored key answers at least its largest offset, no answer lies outside the
// offsets of the class, out-of-range offsets are rejected untouched, and a
// filter moved out and back keeps its keys.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "offset_filters/offset_filter.h"

using filter_bench::FILTER_HASH_COUNT;
using filter_bench::OneBasedOffsetFilter;
using filter_bench::ZeroBasedOffsetFilter;
namespace offset_window = filter_bench::offset_window;

namespace {

// Copies key into a heap buffer of its exact size.
std::unique_ptr<unsigned char[]> exact_copy(const std::string& key) {
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[key.size()]);
  if (!key.empty()) std::memcpy(bytes.get(), key.data(), key.size());
  return bytes;
}

template <class Filter>
int query(Filter& f, const std::string& key) {
  const auto bytes = exact_copy(key);
  const uint32_t before = f.access_count;
  const int answer = f.query(bytes.get(), static_cast<uint32_t>(key.size()));
  const uint32_t accesses = f.access_count - before;
  if (f.k == 0 ? accesses != 0 : accesses < 1 || accesses > f.k) std::abort();
  return answer;
}

// One filter of each class and, per key, the largest offset stored.
struct Subject {
  ZeroBasedOffsetFilter zero;
  OneBasedOffsetFilter one;
  std::map<std::string, uint32_t> largest;  // zero-based offsets d

  void check(const std::string& key) {
    const int a0 = query(zero, key);
    const int a1 = query(one, key);
    if (a0 < -1 || a0 > static_cast<int>(zero.w) - 1) std::abort();
    if (a1 < 0 || a1 > static_cast<int>(one.w)) std::abort();
    if (zero.k == 0 && (a0 != static_cast<int>(zero.w) - 1 || a1 != static_cast<int>(one.w))) std::abort();
    const auto it = largest.find(key);
    if (it == largest.end()) return;
    if (a0 < static_cast<int>(it->second) || a1 < static_cast<int>(it->second) + 1) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t m = in.ConsumeIntegralInRange<uint32_t>(1, 1u << 16);
  const uint32_t k = in.ConsumeIntegralInRange<uint32_t>(0, FILTER_HASH_COUNT);
  const uint32_t w = in.ConsumeIntegralInRange<uint32_t>(1, offset_window::MAX_WIDTH);
  Subject s{ZeroBasedOffsetFilter(m, k, w), OneBasedOffsetFilter(m, k, w), {}};
  if (s.zero.m != m || s.zero.k != k || s.zero.w != w || s.one.m != m || s.one.k != k || s.one.w != w) std::abort();

  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegral<uint8_t>();
    const std::string key = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    const auto bytes = exact_copy(key);
    const auto len = static_cast<uint32_t>(key.size());
    switch (op % 5) {
      case 0:
      case 1: {  // a stored offset, the same in both classes (c = d + 1)
        const uint32_t d = in.ConsumeIntegralInRange<uint32_t>(0, w - 1);
        const uint32_t n0 = s.zero.insert_count, n1 = s.one.insert_count;
        if (s.zero.insert(bytes.get(), len, d) != 1 || s.zero.insert_count != n0 + 1) std::abort();
        if (s.one.insert(bytes.get(), len, d + 1) != 1 || s.one.insert_count != n1 + 1) std::abort();
        uint32_t& top = s.largest.try_emplace(key, d).first->second;
        if (d > top) top = d;
        s.check(key);
        break;
      }
      case 2: {  // an offset outside the range: rejected, nothing changes
        const uint32_t beyond = w + in.ConsumeIntegral<uint8_t>();
        const uint32_t n0 = s.zero.insert_count, n1 = s.one.insert_count;
        if (s.zero.insert(bytes.get(), len, beyond) != 0 || s.zero.insert_count != n0) std::abort();
        if (s.one.insert(bytes.get(), len, beyond + 1) != 0 || s.one.insert(bytes.get(), len, 0) != 0 ||
            s.one.insert_count != n1)
          std::abort();
        s.check(key);
        break;
      }
      case 3: {  // moved out and back: the moved-from filter is empty and inert
        ZeroBasedOffsetFilter zero(std::move(s.zero));
        OneBasedOffsetFilter one(std::move(s.one));
        if (s.zero.query(bytes.get(), len) != -1 || s.zero.insert(bytes.get(), len, 0) != 0) std::abort();
        if (s.one.query(bytes.get(), len) != 0 || s.one.insert(bytes.get(), len, 1) != 0) std::abort();
        s.zero = std::move(zero);
        s.one = std::move(one);
        s.check(key);
        break;
      }
      default:
        s.check(key);
    }
  }
  for (const auto& [key, d] : s.largest) s.check(key);
  return 0;
}
