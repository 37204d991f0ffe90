// Every hash of the registry on arbitrary input held in a heap buffer of its
// exact size, so a read past len is caught; the same bytes at another
// alignment give the same value, and length 0 reads nothing (a null key).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hashes/registry.h"

using filter_bench::hash_registry;
using filter_bench::HashEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto len = static_cast<uint32_t>(size);
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  // The same bytes ending at the end of an allocation, at an odd start.
  const std::size_t shift = 1 + size % 7;
  std::unique_ptr<unsigned char[]> shifted(new unsigned char[size + shift]);
  if (size > 0) std::memcpy(shifted.get() + shift, data, size);
  for (const HashEntry& entry : hash_registry()) {
    const uint32_t value = entry.fn(exact.get(), len);
    if (entry.fn(shifted.get() + shift, len) != value) std::abort();  // no state, no alignment
    if (len == 0 && entry.fn(nullptr, 0) != value) std::abort();
  }
  return 0;
}
