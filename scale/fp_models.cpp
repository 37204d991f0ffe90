#include "scale/fp_models.h"

#include <array>
#include <cmath>
#include <functional>
#include <numeric>

namespace filter_bench::scale {
namespace {

constexpr int WORD_BITS = 64;
constexpr uint64_t OFFSETS = 63;  // a twinbit key's second bit lies 1 to 63 bits on
constexpr double NEGLIGIBLE = 1e-18;

// The extra word means the count is at least 1, even for m = 0; m = 128 gives 3.
uint64_t word_count(uint32_t m) { return uint64_t{m} / WORD_BITS + 1; }

// Calls term(j, Bin(j; trials, p)) over the terms that are not negligible.
void binomial_terms(uint64_t trials, double p, const std::function<void(uint64_t, double)>& term) {
  // These two cases put all the weight on one outcome and keep log(0) out of the code below; p is
  // 1 when there is a single word.
  if (trials == 0 || p <= 0) return term(0, 1.0);
  if (p >= 1) return term(trials, 1.0);
  const double log_odds = std::log(p) - std::log1p(-p);
  // Works in logarithms because (1 - p)^trials can underflow for many trials; each later term
  // follows from the one before by its ratio.
  double log_term = static_cast<double>(trials) * std::log1p(-p);
  const double mean = static_cast<double>(trials) * p;
  for (uint64_t j = 0; j <= trials; ++j) {
    if (j > 0) log_term += std::log(static_cast<double>(trials - j + 1) / static_cast<double>(j)) + log_odds;
    const double value = std::exp(log_term);
    if (value < NEGLIGIBLE) {
      // Below the mean the terms still climb, so a tiny one is skipped; past it they only fall, so
      // the sum can end.
      if (static_cast<double>(j) > mean) return;
      continue;
    }
    term(j, value);
  }
}

}  // namespace

double bloom_rate(uint32_t m, uint32_t n, uint32_t k) {
  if (m == 0) return 1;
  return std::pow(1.0 - std::pow(1.0 - 1.0 / m, static_cast<double>(k) * n), k);
}

double onemem_rate(uint32_t m, uint32_t n, uint32_t k) {
  const uint64_t words = word_count(m);
  std::array<double, WORD_BITS + 1> occupancy{};  // P(S = s distinct bits set)
  occupancy[0] = 1;
  // Kept across callbacks: j arrives in rising order, so each call throws only the missing keys,
  // including those of skipped terms.
  uint64_t keys_thrown = 0;
  double rate = 0;
  binomial_terms(n, 1.0 / static_cast<double>(words), [&](uint64_t j, double weight) {
    for (; keys_thrown < j; ++keys_thrown)
      for (uint32_t t = 0; t < k; ++t) {
        std::array<double, WORD_BITS + 1> after{};
        for (int s = 0; s <= WORD_BITS; ++s) {
          // A throw hits one of the s set bits and changes nothing, or sets a new one. One key
          // with k = 2 leaves one bit with chance 1/64, two with 63/64.
          after[s] += occupancy[s] * s / WORD_BITS;
          if (s < WORD_BITS) after[s + 1] += occupancy[s] * (WORD_BITS - s) / WORD_BITS;
        }
        occupancy = after;
      }
    double passing = 0;
    for (int s = 0; s <= WORD_BITS; ++s) passing += occupancy[s] * std::pow(static_cast<double>(s) / WORD_BITS, k);
    rate += weight * passing;
  });
  return rate;
}

double twinbit_rate(uint32_t m, uint32_t n, uint32_t k) {
  // The word index and the first bit come from the same hash value, so the
  // first bits of a word lie in one residue class modulo g = gcd(W, 64):
  // r = 64 / g bit numbers. A key's second bit lies 1 to 63 bits on; the
  // offsets that are multiples of g stay in the class (in_class of the 63).
  const uint64_t words = word_count(m);
  const uint64_t g = std::gcd(words, uint64_t{WORD_BITS});
  const double r = static_cast<double>(WORD_BITS) / static_cast<double>(g);
  const uint64_t in_class = OFFSETS / g;
  const double pa = 1.0 - (1.0 / r + (1.0 - 1.0 / r) / OFFSETS);  // one hit misses a first bit
  const double pab = (r - 2.0) / r * 61.0 / 63.0;                 // misses both, same class
  const double pb = 62.0 / 63.0;                                  // misses a bit outside the class
  const double pab_out = (r - 1.0) / r * 61.0 / 63.0;             // misses both, other class
  double s_in = 0, s_out = 0;
  binomial_terms(uint64_t{k} * n, 1.0 / static_cast<double>(words), [&](uint64_t j, double weight) {
    const double jj = static_cast<double>(j);
    s_in += weight * (1.0 - 2.0 * std::pow(pa, jj) + std::pow(pab, jj));
    s_out += weight * (1.0 - std::pow(pa, jj) - std::pow(pb, jj) + std::pow(pab_out, jj));
  });
  if (in_class == 0) s_in = 0;
  return (static_cast<double>(in_class) * std::pow(s_in, k) +
          static_cast<double>(OFFSETS - in_class) * std::pow(s_out, k)) /
         OFFSETS;
}

uint32_t libbloom_k(uint32_t m, uint32_t n) {
  // Its bits per entry, -ln(error) / ln(2)^2 at the error filter_scale
  // asks for, are (m + 0.5) / n; its k is ceil(ln 2 * bits per entry).
  if (n == 0) return 0;
  return static_cast<uint32_t>(std::ceil(0.693147180559945 * (static_cast<double>(m) + 0.5) / n));
}

double libbloom_rate(uint32_t m, uint32_t n, uint32_t) { return bloom_rate(m, n, libbloom_k(m, n)); }

}  // namespace filter_bench::scale
