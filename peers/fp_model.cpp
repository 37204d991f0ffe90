#include "peers/fp_model.h"

#include <algorithm>
#include <cmath>

namespace filter_bench {

namespace peers {

namespace {

// sum_i Pois(i; lambda) rate(i), over i up to where the tail no longer
// counts.
template <class Rate>
double poisson_sum(double lambda, Rate rate) {
  if (lambda <= 0) return rate(0);
  const double last = lambda + 12 * std::sqrt(lambda) + 30;
  double p = std::exp(-lambda), sum = 0;
  // Past about 700 e^-lambda underflows: start at the mode in logs instead.
  if (p == 0) {
    double total = 0;
    const auto first = static_cast<uint64_t>(std::max(0.0, lambda - 12 * std::sqrt(lambda) - 30));
    for (uint64_t i = first; i <= static_cast<uint64_t>(last); ++i) {
      const double log_p = -lambda + static_cast<double>(i) * std::log(lambda) - std::lgamma(static_cast<double>(i) + 1);
      total += std::exp(log_p) * rate(i);
    }
    return total;
  }
  for (uint64_t i = 0; i <= static_cast<uint64_t>(last); ++i) {
    sum += p * rate(i);
    p *= lambda / static_cast<double>(i + 1);
  }
  return sum;
}

}  // namespace

double standard_bloom_fp(uint32_t k, double m_bits, double n) {
  if (m_bits <= 0) return 1;
  return std::pow(1 - std::exp(-static_cast<double>(k) * n / m_bits), static_cast<double>(k));
}

double blocked_bloom_fp(uint32_t k, uint32_t block_bits, double m_bits, double n) {
  if (m_bits <= 0) return 1;
  const double keep = 1 - 1.0 / block_bits;
  return poisson_sum(block_bits * n / m_bits, [&](uint64_t i) {
    return std::pow(1 - std::pow(keep, static_cast<double>(i) * k), static_cast<double>(k));
  });
}

double split_block_fp(uint32_t words, uint32_t word_bits, double m_bits, double n) {
  if (m_bits <= 0) return 1;
  const double keep = 1 - 1.0 / word_bits;
  return poisson_sum(static_cast<double>(words) * word_bits * n / m_bits, [&](uint64_t i) {
    return std::pow(1 - std::pow(keep, static_cast<double>(i)), static_cast<double>(words));
  });
}

double hash32_floor(double n) { return -std::expm1(n * std::log1p(-std::ldexp(1.0, -32))); }

double hash32_bloom_fp(uint32_t k, double m_bits, double n) {
  const double floor = hash32_floor(n);
  return floor + (1 - floor) * standard_bloom_fp(k, m_bits, n);
}

double fingerprint_fp(uint32_t fingerprint_bits) { return std::ldexp(1.0, -static_cast<int>(fingerprint_bits)); }

uint32_t best_k(double (*model)(uint32_t k, double m_bits, double n), double m_bits, double n, uint32_t max_k) {
  uint32_t best = 1;
  double lowest = model(1, m_bits, n);
  for (uint32_t k = 2; k <= max_k; ++k) {
    const double rate = model(k, m_bits, n);
    if (rate < lowest) {
      lowest = rate;
      best = k;
    }
  }
  return best;
}

}  // namespace peers

}  // namespace filter_bench
