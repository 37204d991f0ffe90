// Loads and stores of 16-, 32- and 64-bit words in a given byte order, at any
// alignment. The host's order comes from std::endian; a word in the other
// order costs one byte swap.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace filter_bench {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "hosts of mixed byte order are not supported");

namespace byte_order {

template <class Word>
constexpr Word byte_swap(Word v) {
  static_assert(std::is_same_v<Word, uint16_t> || std::is_same_v<Word, uint32_t> || std::is_same_v<Word, uint64_t>);
  if constexpr (sizeof(Word) == 2)
    return __builtin_bswap16(v);
  else if constexpr (sizeof(Word) == 4)
    return __builtin_bswap32(v);
  else
    return __builtin_bswap64(v);
}

// v in the host's order, converted from or to the given order.
template <std::endian Order, class Word>
constexpr Word host_from(Word v) {
  return Order == std::endian::native ? v : byte_swap(v);
}

// The sizeof(Word) bytes at p read with the first byte least (little) or
// most (big) significant.
template <class Word, std::endian Order>
constexpr Word load(const unsigned char* p) {
  if (std::is_constant_evaluated()) {
    Word v = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
      const std::size_t at = Order == std::endian::little ? sizeof(Word) - 1 - i : i;
      v = static_cast<Word>((v << 8) | p[at]);
    }
    return v;
  }
  Word v;
  std::memcpy(&v, p, sizeof v);
  return host_from<Order>(v);
}

template <class Word, std::endian Order>
inline void store(unsigned char* p, Word v) {
  v = host_from<Order>(v);
  std::memcpy(p, &v, sizeof v);
}

constexpr uint16_t load_le16(const unsigned char* p) { return load<uint16_t, std::endian::little>(p); }
constexpr uint32_t load_le32(const unsigned char* p) { return load<uint32_t, std::endian::little>(p); }
constexpr uint32_t load_be32(const unsigned char* p) { return load<uint32_t, std::endian::big>(p); }
constexpr uint64_t load_be64(const unsigned char* p) { return load<uint64_t, std::endian::big>(p); }
inline void store_le32(unsigned char* p, uint32_t v) { store<uint32_t, std::endian::little>(p, v); }
inline void store_be32(unsigned char* p, uint32_t v) { store<uint32_t, std::endian::big>(p, v); }

}  // namespace byte_order

}  // namespace filter_bench
