// Exact remainder x % d of a 32-bit x by a divisor fixed at construction,
// computed with two multiplications instead of a division (Lemire, Kaser and
// Kurz, "Faster remainder by direct computation", 2019). Exact for every
// 32-bit x and d >= 1; a divisor of 0 yields 0 instead of trapping.
#pragma once

#include <cstdint>

class FastMod {
 public:
  constexpr FastMod() = default;
  constexpr explicit FastMod(uint32_t d)
      : d_(d), magic_(d == 0 ? 0 : UINT64_MAX / d + 1) {}

  constexpr uint32_t operator()(uint32_t x) const {
    const uint64_t low = magic_ * x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
  }

  constexpr uint32_t divisor() const { return d_; }

 private:
  uint32_t d_ = 0;
  uint64_t magic_ = 0;
};
