// Random word indices and reads of them at given indices: the memory
// floors' pieces, one thread's and many threads' alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filter_bench::scale::detail {

// splitmix64: advances state, returns the next random word.
inline uint64_t splitmix(uint64_t& state) {
  uint64_t x = (state += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A random word scaled into [0, bound).
inline uint64_t below(uint64_t random, uint64_t bound) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(random) * bound) >> 64);
}

// The sum of words[indices[i]] over count indices, every address known
// ahead: the reads overlap as far as the core and the memory allow.
template <class Index>
[[gnu::noinline]] uint64_t read_at(const uint64_t* words, const Index* indices, std::size_t count) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += words[indices[i]];
  return sum;
}

}  // namespace filter_bench::scale::detail
