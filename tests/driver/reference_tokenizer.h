// The number rules of the key file written out plainly, token by token over
// the whole text: the reference the key parser is checked against (the
// differential test and the fuzz target).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/key_set.h"

namespace filter_bench {

namespace reference_tokenizer {

using Bytes = std::array<unsigned char, KEY_LEN>;

struct Keys {
  std::vector<Bytes> keys;
  bool stopped = false;  // at a bad token, an out-of-range number or capacity
};

inline bool space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Skip white space, an optional sign, at least one digit, the digits up to
// the first non-digit, in the signed 32-bit range; its low byte is the next
// key byte. At most capacity keys (capacity 0 stops at once).
inline Keys tokenize(const unsigned char* text, std::size_t size, uint32_t capacity) {
  Keys r;
  if (capacity == 0) {
    r.stopped = true;
    return r;
  }
  Bytes group{};
  uint32_t filled = 0;
  std::size_t i = 0;
  for (;;) {
    while (i < size && space(text[i])) ++i;
    if (i == size) return r;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    if (i == size || !digit(text[i])) {
      r.stopped = true;
      return r;
    }
    uint64_t magnitude = 0;
    bool too_large = false;
    for (; i < size && digit(text[i]); ++i) {
      if (!too_large) magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
      too_large = too_large || magnitude > 2147483648u;
    }
    if (too_large || magnitude > (negative ? 2147483648u : 2147483647u)) {
      r.stopped = true;
      return r;
    }
    const auto value = static_cast<uint32_t>(magnitude);
    group[filled++] = static_cast<unsigned char>(negative ? 0u - value : value);
    if (filled < KEY_LEN) continue;
    filled = 0;
    r.keys.push_back(group);
    if (r.keys.size() == capacity) {
      r.stopped = true;
      return r;
    }
  }
}

}  // namespace reference_tokenizer

}  // namespace filter_bench
