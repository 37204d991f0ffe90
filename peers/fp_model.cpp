#include "peers/fp_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

double classic_probes_absent(uint32_t k, double m_bits, double n) {
  if (k == 0) return 0;
  if (m_bits <= 0) return k;
  const double f = 1 - std::exp(-static_cast<double>(k) * n / m_bits);
  double probes = 0, reach = 1;  // reach: the chance a probe is made
  for (uint32_t i = 0; i < k; ++i) {
    probes += reach;
    reach *= f;
  }
  return probes;
}

double standard_bloom_fp(uint32_t k, double m_bits, double n) {
  if (m_bits <= 0) return 1;
  return std::pow(1 - std::exp(-static_cast<double>(k) * n / m_bits), static_cast<double>(k));
}

double classic_bloom_fp(uint32_t k, double m_bits, double n) {
  if (m_bits < 1) return 1;
  // 1 - (1 - 1/m)^(kn), without the rounding of 1 - 1/m near 1.
  const double set = -std::expm1(static_cast<double>(k) * n * std::log1p(-1 / m_bits));
  return std::pow(set, static_cast<double>(k));
}

// A block that received t bit throws answers an absent key 1 when its k
// query bits (k uniform draws of B, q of them distinct with probability
// S2(k, q) (B)_q / B^k) are all among the set ones; q given bits are all set
// with probability sum_j (-1)^j C(q, j) (1 - j/B)^t (inclusion-exclusion).
double blocked_bloom_fp(uint32_t k, uint32_t block_bits, double m_bits, double n) {
  if (m_bits <= 0) return 1;
  if (k == 0) return 1;
  const double b = block_bits;
  // distinct[q]: P(q distinct among k draws), by the recurrence of drawing
  // one more: stay at q with q/B, move to q + 1 with (B - q)/B.
  std::vector<double> distinct(k + 1, 0.0);
  distinct[0] = 1;
  for (uint32_t draw = 0; draw < k; ++draw)
    for (uint32_t q = draw + 1; q-- > 0;) {  // q from draw down to 0
      const double here = distinct[q];
      distinct[q] = here * q / b;
      if (q + 1 <= k) distinct[q + 1] += here * (b - q) / b;
    }
  std::vector<std::vector<double>> choose(k + 1);
  for (uint32_t q = 0; q <= k; ++q) {
    choose[q].assign(q + 1, 1.0);
    for (uint32_t j = 1; j < q; ++j) choose[q][j] = choose[q - 1][j - 1] + choose[q - 1][j];
  }
  return poisson_sum(block_bits * n / m_bits, [&](uint64_t i) {
    const double t = static_cast<double>(i) * k;
    double rate = 0;
    for (uint32_t q = 1; q <= k && q <= block_bits; ++q) {
      if (distinct[q] == 0) continue;
      double all_set = 0;
      for (uint32_t j = 0; j <= q; ++j)
        all_set += (j % 2 ? -1.0 : 1.0) * choose[q][j] * std::pow(1 - j / b, t);
      rate += distinct[q] * std::max(0.0, all_set);
    }
    return rate;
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
