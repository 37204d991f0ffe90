/*
 * Evaluates false-positive rates from formulas alone, without building a filter. The Bloom rate is
 * a closed form; the two word-based rates average over how many throws land in one word, with
 * binomial_terms supplying the weights to a callback.
 */
#include "scale/fp_models.h"

#include <array>
#include <cmath>
#include <functional>

namespace scale {
namespace {

constexpr int WORD_BITS = 64;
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
  // The ideal form (g = 1 in models.py): the first bit of a word uniform,
  // the second 1 to 63 bits on from it.
  const uint64_t words = word_count(m);
  // pa is the chance that one pair misses a given bit, 62/64; pab that it misses two given bits.
  const double pa = 1.0 - (1.0 / WORD_BITS + (1.0 - 1.0 / WORD_BITS) / 63.0);
  const double pab = (WORD_BITS - 2.0) / WORD_BITS * 61.0 / 63.0;
  double s = 0;
  binomial_terms(uint64_t{k} * n, 1.0 / static_cast<double>(words), [&](uint64_t j, double weight) {
    const double jj = static_cast<double>(j);
    // Inclusion and exclusion for both queried bits being set after j pairs; an empty word gives 1
    // - 2 + 1 = 0.
    s += weight * (1.0 - 2.0 * std::pow(pa, jj) + std::pow(pab, jj));
  });
  return std::pow(s, k);
}

}  // namespace scale
