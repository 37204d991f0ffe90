/*
 * Writes generated keys as decimal text, formatting a batch of lines in memory and handing each
 * batch to stdio in one call.
 */
#include "keygen/key_generator.h"

#include <vector>

namespace filter_bench::keygen {

bool write_keys(std::FILE* out, uint64_t seed, uint64_t count) {
  // Three digits plus one separator bound each byte value, so the unchecked writes through p stay
  // inside the buffer.
  constexpr std::size_t LINE_MAX_BYTES = filter_bench::KEY_LEN * 4;
  constexpr uint64_t BATCH = 16384;
  std::vector<char> buffer(BATCH * LINE_MAX_BYTES);
  const FlowKeys keys(seed);
  for (uint64_t start = 0; start < count; start += BATCH) {
    char* p = buffer.data();
    const uint64_t end = start + BATCH < count ? start + BATCH : count;
    for (uint64_t i = start; i < end; ++i) {
      const FlowKey key = keys(i);
      for (std::size_t b = 0; b < key.size(); ++b) {
        const unsigned v = key[b];
        // Leading zeros are dropped: 105 gives 1, 0, 5, while 7 gives only 7.
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
        *p++ = b + 1 < key.size() ? ' ' : '\n';
      }
    }
    const std::size_t size = static_cast<std::size_t>(p - buffer.data());
    if (std::fwrite(buffer.data(), 1, size, out) != size) return false;
  }
  return true;
}

}  // namespace filter_bench::keygen
