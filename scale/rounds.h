// The bookkeeping of the timed rounds: which rounds the floors mark
// disturbed, what the rounds give one series (its median, spread and the
// interval of its median over the rounds it kept), which rows are noisy and
// which get further rounds within the budget. Plain functions over times per
// round, so that a table of round times shows what each one decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace filter_bench::scale {

// The rounds of a run, numbered from 0 in the order they ran.
inline constexpr uint32_t WARM_UP = UINT32_MAX;  // the round of an untimed pass

struct RoundLog {
  std::vector<uint8_t> disturbed;   // per round: 1 when its floors marked it
  double extra_seconds_left = 0;    // what further rounds may still take, run-wide
  bool is_disturbed(uint32_t round) const { return round < disturbed.size() && disturbed[round] != 0; }
};

// The floors every round times beside the filters, as a control.
enum class FloorKind : uint8_t { independent_reads, dependent_reads, per_key_hash, bulk_hash };
inline constexpr std::size_t FLOOR_KINDS = 4;

// One floor series' ns per round of a group of rounds; NaN where it did not run.
struct FloorRounds {
  FloorKind kind;
  std::vector<double> ns;
};

// Per round of the group, how much slower its floors were than they
// usually are: for each kind, the median over that kind's series of
// ns / (the series' median over the group's rounds) - 1; the round's
// departure is that of its slowest kind (negative when every kind was
// faster). 0 for a round without floors.
std::vector<double> floor_departures(std::span<const FloorRounds> floors, std::size_t rounds);

// A round is disturbed when its departure exceeds both the allowance and
// OUTLIER_FACTOR times the median size of the group's departures: it stands
// out of its rounds, slower. The allowance is half the spread a figure may
// have, so that one such round alone moves a figure's spread past half of
// what the target allows. The second bound keeps a machine that is noisy
// all along (every round some kind 5-10 % off) from losing most of its
// rounds: at most the worst minority goes. Only slower rounds count: a
// neighbour slows the machine, and a round faster than the median says
// that the median's rounds were the disturbed ones; leaving the fast ones
// out would keep only those and hide the noise.
inline constexpr double OUTLIER_FACTOR = 3;
inline double disturbance_allowance(double noise_target) { return noise_target / 2; }
std::vector<uint8_t> disturbed_rounds(std::span<const double> departures, double allowance);

// The width of the median's distribution-free interval over values, over
// the median: [x(j), x(n + 1 - j)] of the sorted values with the largest j
// whose coverage is at least 1 - 2 / 2^5 (that of [min, max] over 5 values;
// j = 1 up to 8 values, 2 from 9, 4 at 15, 6 at 20). Fewer than 5 values:
// their range over the median. So at 5 rounds it is the spread, and more
// rounds narrow it as the median becomes surer, where the range only grows.
double median_interval(std::vector<double> values);

// What the rounds of one series give: median, extremes, spread and interval
// over the rounds it kept, its spread over all of them.
struct RoundFigures {
  double median = 0, min = 0, max = 0;
  double spread = 0;      // (max - min) / median over the kept rounds
  double spread_all = 0;  // the same over every round it ran in
  double interval = 0;    // median_interval over the kept rounds
  uint32_t kept = 0, disturbed = 0;
};

// ns[i] was timed in a round that disturbed[i] marks. When every round was
// disturbed the figures are over all of them, with kept = 0.
RoundFigures round_figures(std::span<const double> ns, std::span<const uint8_t> disturbed);

// A row (the series of its mixes) kept fewer rounds than this cannot be
// judged: it is noisy.
inline constexpr uint32_t MIN_KEPT_ROUNDS = 3;
// Further rounds stop for a row at this many times the rounds asked for.
inline constexpr uint32_t MAX_ROUNDS_FACTOR = 4;
// A group's further rounds take at most this share of the time its rounds
// took, and at most this share of what the run had left when it began: a
// noisy group early in a run leaves the ones after it their part.
inline constexpr double MAX_EXTRA_SHARE = 1.0;
inline constexpr double MAX_SHARE_OF_LEFT = 0.5;

// Noisy: a series' interval above the target, or fewer than MIN_KEPT_ROUNDS kept.
bool is_noisy(std::span<const RoundFigures> row, double noise_target);

// The first count of rounds above n at which the median's interval is
// narrower than at n (9 below 9, then 12, 14, 17, 20, ...).
uint32_t next_narrower(uint32_t n);

// The further rounds a row wants before its figures can change: those that
// take it back to the rounds asked for, and for a row above the target
// those that take it to next_narrower of its kept rounds: fewer would cost
// time and change nothing. 0 when it wants none, or when they would take it
// past MAX_ROUNDS_FACTOR times the rounds asked for.
uint32_t rounds_wanted(std::span<const RoundFigures> row, double noise_target, uint32_t rounds, uint32_t rounds_run);

// What a group's further rounds may still take: MAX_EXTRA_SHARE of the
// seconds its rounds took and MAX_SHARE_OF_LEFT of what the run had left
// when they began, less what they took.
double extra_allowance(double group_extra_seconds, double group_rounds_seconds, double run_left_before);

// A row that wants further rounds: its series and how many rounds.
struct RoundsWanted {
  std::size_t series;
  uint32_t rounds;
};

// Which rows the next further round takes: the fewest rounds wanted first,
// each while the allowance holds all the rounds wanted of the rows taken,
// at per_series seconds a series, floor_series more in each of them.
std::vector<uint8_t> rows_that_fit(std::span<const RoundsWanted> rows, std::size_t floor_series,
                                   double per_series_seconds, double allowance_seconds);

}  // namespace filter_bench::scale
