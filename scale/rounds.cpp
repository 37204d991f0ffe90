/*
 * Judges timed rounds by the floors timed beside them. floor_departures() reduces each round to
 * one number, disturbed_rounds() marks the slow outliers, and round_figures() summarises a series
 * without the marked rounds. From those figures is_noisy() and rounds_wanted() judge a row, while
 * extra_allowance() and rows_that_fit() limit the time spent on more rounds. No state is kept
 * between calls; rounds are matched by index alone, so the vectors passed together must number
 * them alike.
 */
#include "scale/rounds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace filter_bench::scale {
namespace {

double median_sorted(const std::vector<double>& v) {
  const std::size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double median_of_values(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return median_sorted(v);
}

// P(X <= i) for X ~ Binomial(n, 1/2), in logs so that large n stays finite.
double binomial_half_cdf(std::size_t n, std::size_t i) {
  // This is log(n! / 2^n), shared by the terms of the sum. For n = 9 and i = 1 the result is (1 +
  // 9) / 512.
  const double log_all = std::lgamma(static_cast<double>(n) + 1) - static_cast<double>(n) * std::log(2.0);
  double sum = 0;
  for (std::size_t j = 0; j <= i && j <= n; ++j)
    sum += std::exp(log_all - std::lgamma(static_cast<double>(j) + 1) - std::lgamma(static_cast<double>(n - j) + 1));
  return sum;
}

// 1 - the coverage of [min, max] over 5 values: 2 / 32.
constexpr double OUTSIDE = 2.0 / 32;

// The j of the median's interval [x(j), x(n + 1 - j)] over n values.
std::size_t interval_rank(std::size_t n) {
  // Moving from j to j + 1 leaves 2 * P(X <= j) outside the interval. At n = 8 that is 18 / 256,
  // above 2 / 32, so j stays 1; at n = 9 it is 20 / 512, so j becomes 2, and 92 / 512 stops it
  // there.
  std::size_t j = 1;
  while (j + 1 <= (n + 1) / 2 && 2 * binomial_half_cdf(n, j) <= OUTSIDE) ++j;
  return j;
}

}  // namespace

std::vector<double> floor_departures(std::span<const FloorRounds> floors, std::size_t rounds) {
  std::vector<double> medians;
  for (const FloorRounds& f : floors) {
    std::vector<double> timed;
    // NaN must go before the sort, which needs ordered values. A series that never ran gets median
    // 0 and is skipped below.
    for (const double ns : f.ns)
      if (!std::isnan(ns)) timed.push_back(ns);
    medians.push_back(median_of_values(timed));
  }
  std::vector<double> out(rounds, 0.0);
  for (std::size_t r = 0; r < rounds; ++r) {
    bool any = false;
    std::array<std::vector<double>, FLOOR_KINDS> of_kind;
    for (std::size_t i = 0; i < floors.size(); ++i) {
      const std::vector<double>& ns = floors[i].ns;
      if (r < ns.size() && !std::isnan(ns[r]) && medians[i] > 0)
        of_kind[static_cast<std::size_t>(floors[i].kind)].push_back(ns[r] / medians[i] - 1);
    }
    for (const std::vector<double>& d : of_kind) {
      if (d.empty()) continue;
      const double kind = median_of_values(d);
      // The flag lets the first kind replace the initial 0 even when it is negative; comparing
      // with 0 alone would lose a faster round.
      if (!any || kind > out[r]) out[r] = kind;
      any = true;
    }
  }
  return out;
}

std::vector<uint8_t> disturbed_rounds(std::span<const double> departures, double allowance) {
  std::vector<double> sizes;
  for (const double d : departures) sizes.push_back(std::fabs(d));
  // Sizes 0.01, 0.02, 0.01, 0.30, 0.02 have median 0.02; with an allowance of 0.05 the bound is
  // 0.06 and just the 0.30 round is marked.
  const double bound = std::max(allowance, OUTLIER_FACTOR * median_of_values(sizes));
  std::vector<uint8_t> out;
  out.reserve(departures.size());
  for (const double d : departures) out.push_back(d > bound ? 1 : 0);
  return out;
}

double median_interval(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double median = median_sorted(values);
  if (median <= 0) return 0;
  const std::size_t n = values.size();
  const std::size_t j = interval_rank(n);
  // Ranks count from 1 and indices from 0: for n = 9 and j = 2 this is values[7] - values[1].
  return (values[n - j] - values[j - 1]) / median;
}

RoundFigures round_figures(std::span<const double> ns, std::span<const uint8_t> disturbed) {
  RoundFigures f;
  std::vector<double> kept, all(ns.begin(), ns.end());
  for (std::size_t i = 0; i < ns.size(); ++i) {
    // A round past the end of the marks counts as kept.
    if (i < disturbed.size() && disturbed[i]) ++f.disturbed;
    else kept.push_back(ns[i]);
  }
  f.kept = static_cast<uint32_t>(kept.size());
  if (all.empty()) return f;
  auto spread_of = [](const std::vector<double>& v) {
    const double median = median_of_values(v);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return median > 0 ? (*hi - *lo) / median : 0.0;
  };
  f.spread_all = spread_of(all);
  // The fallback still gives usable figures, but f.kept stays 0, so is_noisy() reports the row.
  const std::vector<double>& used = kept.empty() ? all : kept;
  f.median = median_of_values(used);
  f.min = *std::min_element(used.begin(), used.end());
  f.max = *std::max_element(used.begin(), used.end());
  f.spread = spread_of(used);
  f.interval = median_interval(used);
  return f;
}

bool is_noisy(std::span<const RoundFigures> row, double noise_target) {
  for (const RoundFigures& f : row)
    if (f.kept < MIN_KEPT_ROUNDS || f.interval > noise_target) return true;
  return false;
}

uint32_t next_narrower(uint32_t n) {
  // Counts below 5 start from 5, as the rank is 1 up to 8 values; the answer for them is 9.
  const uint32_t from = std::max<uint32_t>(n, 5);
  uint32_t m = from + 1;
  while (interval_rank(m) <= interval_rank(from)) ++m;
  return m;
}

uint32_t rounds_wanted(std::span<const RoundFigures> row, double noise_target, uint32_t rounds, uint32_t rounds_run) {
  if (row.empty()) return 0;
  uint32_t kept = UINT32_MAX;
  bool above = false;
  for (const RoundFigures& f : row) {
    kept = std::min(kept, f.kept);
    above = above || f.interval > noise_target;
  }
  uint32_t need = kept < rounds ? rounds - kept : 0;
  // The series with the fewest kept rounds decides. With 5 asked for, 5 run and kept, and an
  // interval above the target, need is 9 - 5 = 4.
  if (above || kept < MIN_KEPT_ROUNDS) need = std::max(need, next_narrower(kept) - kept);
  const uint32_t cap = MAX_ROUNDS_FACTOR * rounds;
  return need > 0 && rounds_run + need <= cap ? need : 0;
}

double extra_allowance(double group_extra_seconds, double group_rounds_seconds, double run_left_before) {
  // With 40 s of rounds, 60 s left before and 10 s already taken, this is min(40, 30) - 10 = 20.
  // It can turn negative, and then no row fits.
  return std::min(MAX_EXTRA_SHARE * group_rounds_seconds, MAX_SHARE_OF_LEFT * run_left_before) -
         group_extra_seconds;
}

std::vector<uint8_t> rows_that_fit(std::span<const RoundsWanted> rows, std::size_t floor_series,
                                   double per_series_seconds, double allowance_seconds) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
  // Being stable, the sort keeps rows that want equally many rounds in the caller's order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].rounds < rows[b].rounds; });
  std::vector<uint8_t> taken(rows.size(), 0);
  double series_rounds = 0;
  uint32_t longest = 0;
  for (const std::size_t i : order) {
    if (rows[i].rounds == 0) continue;
    const double with = series_rounds + static_cast<double>(rows[i].series) * rows[i].rounds;
    const uint32_t block = std::max(longest, rows[i].rounds);
    // Rows share the floors of a round, so floors are charged for the longest block, not per row:
    // 3 series for 4 rounds with 2 floor series cost 12 + 8 series times. The first row over the
    // allowance ends the choice.
    if (per_series_seconds * (with + static_cast<double>(floor_series) * block) > allowance_seconds) break;
    taken[i] = 1;
    series_rounds = with;
    longest = block;
  }
  return taken;
}

}  // namespace filter_bench::scale
