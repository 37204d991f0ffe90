// The primes below 10,000 in ascending order, computed at compile time by a
// sieve; entry i is the (i + 1)-th prime. They seed the SeededHash family
// and the fixed-seed Jenkins hashes of the hash library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace filter_bench {

namespace prime_table_detail {

constexpr uint32_t LIMIT = 10000;

constexpr std::size_t count_primes() {
  std::array<bool, LIMIT> composite{};
  std::size_t count = 0;
  for (uint32_t i = 2; i < LIMIT; ++i) {
    if (composite[i]) continue;
    ++count;
    for (uint32_t j = i * i; j < LIMIT; j += i) composite[j] = true;
  }
  return count;
}

constexpr std::size_t PRIME_COUNT = count_primes();

constexpr std::array<uint32_t, PRIME_COUNT> sieve() {
  std::array<bool, LIMIT> composite{};
  std::array<uint32_t, PRIME_COUNT> primes{};
  std::size_t count = 0;
  for (uint32_t i = 2; i < LIMIT; ++i) {
    if (composite[i]) continue;
    primes[count++] = i;
    for (uint32_t j = i * i; j < LIMIT; j += i) composite[j] = true;
  }
  return primes;
}

}  // namespace prime_table_detail

inline constexpr std::array<uint32_t, prime_table_detail::PRIME_COUNT> prime_table =
    prime_table_detail::sieve();

static_assert(prime_table.size() == 1229, "1229 primes lie below 10,000");

}  // namespace filter_bench
