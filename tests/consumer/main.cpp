// Uses the installed libraries: one registry hash, one Bloom filter answer
// and one offset-window answer for the same key.
#include <cstdio>
#include <cstring>

#include "filters/bloom_filter.h"
#include "hashes/registry.h"
#include "offset_filters/offset_filter.h"
#include "own_hashes.h"

int main() {
  const char* text = "filter_bench";
  const auto* key = reinterpret_cast<const unsigned char*>(text);
  const auto len = static_cast<uint32_t>(std::strlen(text));

  const filter_bench::HashEntry* fnv = filter_bench::find_hash("fnv_hash");
  if (fnv == nullptr) return 1;
  std::printf("%08x  fnv_hash  \"%s\"\n", fnv->fn(key, len), text);

  filter_bench::BloomFilter bloom(23003, 8);
  bloom.insert(key, len);
  std::printf("BloomFilter(23003, 8) query after insert: %d\n", bloom.query(key, len));

  filter_bench::ZeroBasedOffsetFilter offsets(4096, 4, 16);
  offsets.insert(key, len, 5);
  std::printf("ZeroBasedOffsetFilter(4096, 4, 16) query after insert of 5: %d\n",
              offsets.query(key, len));

  // The consumer's own `hashes` library links beside the package's.
  return own_checksum(key, len) == 0 ? 1 : 0;
}
