// The 95 % interval of a false-positive rate. Wilson's score interval on
// the absent keys asked; and, where other filters of the same shape (other
// key sets) were measured too, the spread from filter to filter: a blocked
// filter's rate moves with the loads of its blocks, which one filter's
// absent keys cannot show (relative sd 0.5 to 0.8 % at 2^22 bits). The
// wider of the two is the row's.
#pragma once

#include <cstdint>
#include <span>

namespace filter_bench::scale {

inline constexpr double Z95 = 1.959963984540054;

struct Interval {
  double low = 0, high = 0;
  const char* method = "wilson";  // "wilson" or "filters"
};

Interval wilson(uint64_t hits, uint64_t trials, double z = Z95);

// rate (hits of trials) with the spread of the other filters' rates, each
// over trials_each absent keys: where their variance passes what their
// absent keys explain (a chi-square test at 99 %), the excess is the
// filters' own, added to the binomial variance of rate (normal, at least
// 0). The wider of that and Wilson's, with its method.
Interval fp_interval(uint64_t hits, uint64_t trials, std::span<const double> other_rates, uint64_t trials_each,
                     double z = Z95);

}  // namespace filter_bench::scale
