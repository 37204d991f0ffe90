#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hashes/registry.h"

namespace filter_bench {

namespace {

TEST(Registry, VerificationValuesArePinned) {
  for (const HashEntry& e : hash_registry())
    EXPECT_EQ(verification_value(e.fn), e.verification) << e.name;
}

TEST(Registry, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const HashEntry& e : hash_registry()) {
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
    EXPECT_EQ(find_hash(e.name), &e) << e.name;
  }
  EXPECT_EQ(find_hash("no_such_hash"), nullptr);
  EXPECT_EQ(find_hash(""), nullptr);
}

// The key sits at the very end of an exact heap block, off word alignment, so
// a read past key[len - 1] is caught by the sanitizers; without them, the same
// bytes followed by other bytes must hash alike.
TEST(Registry, EveryHashReadsExactlyLenBytes) {
  std::mt19937 rng(3);
  for (const HashEntry& e : hash_registry()) {
    const unsigned char none = 0;
    EXPECT_EQ(e.fn(nullptr, 0), e.fn(&none, 0)) << e.name;
    for (uint32_t len = 0; len <= 64; ++len) {
      std::vector<unsigned char> padded(len + 8);
      for (auto& b : padded) b = static_cast<unsigned char>(rng());
      const auto block = std::make_unique<unsigned char[]>(len + 1);
      unsigned char* key = block.get() + 1;
      if (len > 0) std::memcpy(key, padded.data(), len);
      ASSERT_EQ(e.fn(key, len), e.fn(padded.data(), len)) << e.name << ", length " << len;
    }
  }
}

// The byte-span and string-view forms hash the key's bytes as the pointer
// form does: zero bytes inside and at the end, and the empty key.
TEST(Registry, SpanAndStringViewFormsHashThePointerFormsBytes) {
  const std::string key("\0ab\0cd\xff\0", 8);
  const std::vector<unsigned char> bytes(key.begin(), key.end());
  for (const HashEntry& e : hash_registry()) {
    for (const std::size_t len : {0, 1, 3, 4, 7, 8}) {
      const uint32_t want = e.fn(bytes.data(), static_cast<uint32_t>(len));
      const std::string_view text(key.data(), len);
      EXPECT_EQ(e.hash(text), want) << e.name << ", length " << len;
      EXPECT_EQ(e.hash(std::as_bytes(std::span(text))), want) << e.name << ", length " << len;
      EXPECT_EQ(e.hash(std::span(bytes).first(len)), want) << e.name << ", length " << len;
    }
  }
}

// A key of 2^32 bytes does not fit the 32-bit length: refused before a byte
// is read (the bytes are mapped without access, so a read would fault).
TEST(Registry, KeyLongerThanA32BitLengthIsRefused) {
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* const block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space here (ulimit -v?)";
  const HashEntry& e = hash_registry().front();
  const std::span<const std::byte> too_long(static_cast<const std::byte*>(block), size);
  EXPECT_THROW(e.hash(too_long), std::invalid_argument);
  EXPECT_THROW(e.hash(too_long.first(size - 1)), std::invalid_argument);
  EXPECT_THROW(e.hash(std::string_view(static_cast<const char*>(block), size)), std::invalid_argument);
  munmap(block, size);
}

}  // namespace

}  // namespace filter_bench
