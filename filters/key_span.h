// Keys of any bytes as the filters take them: a pointer to the first byte
// and a 32-bit length, from a byte span or a string view. A key is bytes,
// never text: a string view's bytes are taken as they are, zero bytes
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace filter_bench {

struct KeySpan {
  const unsigned char* data;
  uint32_t len;
};

// Throws std::invalid_argument for a key longer than 2^32 - 1 bytes, which
// the 32-bit length cannot state.
inline KeySpan key_span(const void* data, std::size_t size) {
  if (size > UINT32_MAX) throw std::invalid_argument("key longer than a 32-bit length holds (2^32 - 1 bytes)");
  return {static_cast<const unsigned char*>(data), static_cast<uint32_t>(size)};
}
inline KeySpan key_span(std::span<const std::byte> key) { return key_span(key.data(), key.size()); }
inline KeySpan key_span(std::span<const unsigned char> key) { return key_span(key.data(), key.size()); }
inline KeySpan key_span(std::string_view key) { return key_span(key.data(), key.size()); }

}  // namespace filter_bench
