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

// The forms of a filter's insert and query for C++ callers: the key as a
// byte span or a string view (its bytes as they are), and the answer of
// query as a bool (contains). Filter derives from KeyForms<Filter>, has
// insert and query of (const unsigned char*, uint32_t) and brings these in
// with using-declarations.
template <class Filter>
class KeyForms {
 public:
  int insert(std::span<const std::byte> key) { return insert_span(key_span(key)); }
  int insert(std::span<const unsigned char> key) { return insert_span(key_span(key)); }
  int insert(std::string_view key) { return insert_span(key_span(key)); }
  int query(std::span<const std::byte> key) { return query_span(key_span(key)); }
  int query(std::span<const unsigned char> key) { return query_span(key_span(key)); }
  int query(std::string_view key) { return query_span(key_span(key)); }
  bool contains(const unsigned char* key, uint32_t len) { return self().query(key, len) == 1; }
  bool contains(std::span<const std::byte> key) { return query_span(key_span(key)) == 1; }
  bool contains(std::span<const unsigned char> key) { return query_span(key_span(key)) == 1; }
  bool contains(std::string_view key) { return query_span(key_span(key)) == 1; }

 private:
  Filter& self() { return static_cast<Filter&>(*this); }
  int insert_span(KeySpan key) { return self().insert(key.data, key.len); }
  int query_span(KeySpan key) { return self().query(key.data, key.len); }
};

}  // namespace filter_bench
