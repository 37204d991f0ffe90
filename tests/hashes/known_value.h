// Table rows for known-value tests of HashFn functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "hashes/hash_fn.h"

namespace filter_bench {

struct KnownValue {
  const char* name;
  HashFn fn;
  std::vector<unsigned char> key;
  uint32_t expected;
};

// The first two fields of a row for the function fn.
#define HASH_ROW(fn) #fn, fn

inline std::vector<unsigned char> text(std::string_view s) { return {s.begin(), s.end()}; }
inline std::vector<unsigned char> raw(std::initializer_list<unsigned char> b) { return b; }

// An empty key is passed as a null pointer: nothing may be read.
inline void expect_known_values(std::initializer_list<KnownValue> cases) {
  for (const KnownValue& c : cases) {
    const unsigned char* key = c.key.empty() ? nullptr : c.key.data();
    EXPECT_EQ(c.fn(key, static_cast<uint32_t>(c.key.size())), c.expected)
        << c.name << " of " << c.key.size() << " bytes";
  }
}

}  // namespace filter_bench
