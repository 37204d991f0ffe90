// A program using the installed package: a Bloom filter over keys of any
// bytes, one batched query, a construction the filter refuses, and a hash
// from the registry.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "filters/bloom_filter.h"
#include "hashes/registry.h"

int main() {
  using namespace std::literals;

  // 10,000 bits and 6 hash functions; keys are bytes, here from string views.
  filter_bench::BloomFilter filter(10000, 6);
  filter.insert("alice"sv);
  filter.insert("bob"sv);
  std::printf("alice %d, bob %d, carol %d\n", filter.contains("alice"sv), filter.contains("bob"sv),
              filter.contains("carol"sv));

  // Batched: keys of 13 bytes back to back, one answer per key.
  // The rest of each key is zero bytes.
  const unsigned char keys[2][13] = {{'k', 'e', 'y', ' ', 'o', 'n', 'e'}, {'k', 'e', 'y', ' ', 't', 'w', 'o'}};
  filter.insert(keys[0], 13);
  uint8_t answers[2];
  const uint32_t ones = filter.query_batch(&keys[0][0], 2, answers);
  std::printf("batch: %u %u (%u of 2)\n", answers[0], answers[1], ones);

  // A filter the layout cannot hold is refused at construction.
  try {
    filter_bench::BloomFilter too_many(1000, 101);
  } catch (const std::invalid_argument& e) {
    std::printf("refused: %s\n", e.what());
  }

  // Any hash of the registry, by name; it too takes keys as string views.
  const filter_bench::HashEntry* crc = filter_bench::find_hash("crc32_hash");
  if (crc == nullptr) return 1;
  std::printf("%08x  %.*s  \"alice\"\n", crc->hash("alice"sv), static_cast<int>(crc->name.size()), crc->name.data());
  return 0;
}
