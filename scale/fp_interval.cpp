#include "scale/fp_interval.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace filter_bench::scale {
namespace {

// The 99 % point of the chi-square distribution with f degrees of freedom
// (tables to 10; Wilson-Hilferty beyond). At 95 %, one large filter in 20
// was taken for one that varies (fuse8, whose rate is 2^-8 at any size).
double chi_square_99(std::size_t f) {
  constexpr double TABLE[] = {0, 6.635, 9.210, 11.345, 13.277, 15.086, 16.812, 18.475, 20.090, 21.666, 23.209};
  if (f < std::size(TABLE)) return TABLE[f];
  const double a = 2.0 / (9.0 * static_cast<double>(f));
  return static_cast<double>(f) * std::pow(1 - a + 2.3263479 * std::sqrt(a), 3);
}

}  // namespace

Interval wilson(uint64_t hits, uint64_t trials, double z) {
  if (trials == 0) return {0, 1, "wilson"};
  const double n = static_cast<double>(trials), p = static_cast<double>(hits) / n, z2 = z * z;
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  return {std::max(0.0, centre - half), std::min(1.0, centre + half), "wilson"};
}

Interval fp_interval(uint64_t hits, uint64_t trials, std::span<const double> other_rates, uint64_t trials_each,
                     double z) {
  const Interval w = wilson(hits, trials, z);
  if (other_rates.size() < 2 || trials == 0 || trials_each == 0) return w;
  double mean = 0;
  for (const double r : other_rates) mean += r;
  mean /= static_cast<double>(other_rates.size());
  double variance = 0;
  for (const double r : other_rates) variance += (r - mean) * (r - mean);
  variance /= static_cast<double>(other_rates.size() - 1);
  // Only a spread the absent keys cannot explain counts: the rates' variance
  // above the 99 % point of its binomial part (chi-square over its degrees
  // of freedom); else, at large sizes, noise would pick "filters" half the
  // time by a hair.
  const double binomial = mean * (1 - mean) / static_cast<double>(trials_each);
  const std::size_t freedom = other_rates.size() - 1;
  if (variance <= binomial * chi_square_99(freedom) / static_cast<double>(freedom)) return w;
  const double between = variance - binomial;
  const double rate = static_cast<double>(hits) / static_cast<double>(trials);
  const double half = z * std::sqrt(between + rate * (1 - rate) / static_cast<double>(trials));
  const Interval f{std::max(0.0, rate - half), std::min(1.0, rate + half), "filters"};
  return f.high - f.low > w.high - w.low ? f : w;
}

}  // namespace filter_bench::scale
