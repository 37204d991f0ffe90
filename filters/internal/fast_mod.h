// Exact remainder x % d of a 32-bit x by a divisor fixed at construction,
// computed with two multiplications instead of a division (Lemire, Kaser and
// Kurz, "Faster remainder by direct computation", 2019). Exact for every
// 32-bit x and d >= 1; a divisor of 0 yields 0 instead of trapping. Internal
// to the filters library.
#pragma once

#include <cstdint>

namespace filter_bench {

class FastMod {
 public:
  constexpr FastMod() = default;
  constexpr explicit FastMod(uint32_t d) : FastMod(d, magic_for(d)) {}
  // d with the magic number magic_for(d) computed before: what a filter
  // keeps, so that its public header needs nothing of this one.
  constexpr FastMod(uint32_t d, uint64_t magic) : d_(d), magic_(magic) {}

  static constexpr uint64_t magic_for(uint32_t d) { return d == 0 ? 0 : UINT64_MAX / d + 1; }

  constexpr uint32_t operator()(uint32_t x) const {
    const uint64_t low = magic_ * x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
  }

  constexpr uint32_t divisor() const { return d_; }

 private:
  uint32_t d_ = 0;
  uint64_t magic_ = 0;
};

}  // namespace filter_bench
