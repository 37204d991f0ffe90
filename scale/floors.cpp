#include "scale/floors.h"

#include <algorithm>
#include <numeric>

#include "scale/adapters.h"

namespace scale {
namespace {

uint64_t splitmix(uint64_t& state) {
  uint64_t x = (state += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t below(uint64_t random, uint64_t bound) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(random) * bound) >> 64);
}

[[gnu::noinline]] uint64_t read_independent(const uint64_t* words, const uint64_t* indices, std::size_t count) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += words[indices[i]];
  return sum;
}

[[gnu::noinline]] uint64_t read_dependent(const uint64_t* next, uint64_t position, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) position = next[position];
  return position;
}

}  // namespace

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

MemoryFloor::MemoryFloor(uint64_t bytes, const TimingSettings& settings, uint64_t seed)
    : words_(std::max<uint64_t>(bytes / 8, 8)),
      next_(filter_bench::make_word_array(words_)),
      settings_(settings),
      rng_(seed),
      indices_(settings.batch > 0 ? settings.batch : 1) {
  // Sattolo's shuffle: one cycle through all words, so the chase visits
  // every word before it repeats.
  std::iota(next_.get(), next_.get() + words_, uint64_t{0});
  for (uint64_t i = words_ - 1; i > 0; --i) std::swap(next_[i], next_[below(splitmix(rng_), i)]);
}

std::string MemoryFloor::label() const { return "memory floor " + std::to_string(bytes()) + " bytes"; }

// Reads until their timed spans add up to want ns: {ns, reads}.
std::pair<uint64_t, uint64_t> MemoryFloor::read_for(std::size_t series, uint64_t want) {
  uint64_t elapsed = 0, reads = 0;
  do {
    uint64_t t0 = 0, t1 = 0;
    if (series == 0) {
      for (uint64_t& index : indices_) index = below(splitmix(rng_), words_);
      t0 = detail::now_ns();
      sink_ += read_independent(next_.get(), indices_.data(), indices_.size());
      t1 = detail::now_ns();
    } else {
      t0 = detail::now_ns();
      position_ = read_dependent(next_.get(), position_, indices_.size());
      t1 = detail::now_ns();
    }
    elapsed += t1 - t0;
    reads += indices_.size();
  } while (elapsed < want);
  return {elapsed, reads};
}

// As a filter's series: an untimed quarter first, so that an array that
// fits a cache is read there.
double MemoryFloor::repeat(std::size_t series, uint32_t round) {
  if (!warmed_[series] || round == WARM_UP) {
    read_for(series, settings_.repetition_ns());
    warmed_[series] = true;
    if (round == WARM_UP) return 0;
  }
  read_for(series, settings_.untimed_ns());
  const auto [elapsed, reads] = read_for(series, settings_.repetition_ns());
  const double ns = static_cast<double>(elapsed) / static_cast<double>(reads);
  ns_[series].emplace_back(ns, round);
  return ns;
}

namespace {

double kept_median(const std::vector<std::pair<double, uint32_t>>& timed, const RoundLog* log) {
  QueryFigures f;
  set_round_figures(f, timed, log);
  return f.ns_median;
}

}  // namespace

double MemoryFloor::independent_ns(const RoundLog* log) const { return kept_median(ns_[0], log); }
double MemoryFloor::dependent_ns(const RoundLog* log) const { return kept_median(ns_[1], log); }

struct HashFloor::Impl {
  // 64 bits, 2000 keys of k bits: every bit is set (the chance that one is
  // not is below 64 * (63/64)^2000, about 1e-12), so a query computes all k.
  KeyLayout layout{keygen::DEFAULT_SEED, 1, 2000};
  std::vector<BloomAdapter> one, eight;
  std::vector<uint32_t> q1, a1, q8, a8;
  std::vector<QuerySeries<BloomAdapter>> series;
  explicit Impl(const TimingSettings& settings) {
    one.emplace_back(64, 2000, 1);
    eight.emplace_back(64, 2000, 8);
    insert_all(std::span<BloomAdapter>(one), layout, 0, 1024, [](uint64_t) {});
    insert_all(std::span<BloomAdapter>(eight), layout, 0, 1024, [](uint64_t) {});
    read_counters(std::span<const BloomAdapter>(one), q1, a1);
    read_counters(std::span<const BloomAdapter>(eight), q8, a8);
    for (const Timing t : {Timing::independent, Timing::batched}) {
      series.emplace_back(std::span<BloomAdapter>(one), QueryStream(layout, Mix::negative, Pick::single, 17), t,
                          settings, nullptr, &q1, &a1);
      series.emplace_back(std::span<BloomAdapter>(eight), QueryStream(layout, Mix::negative, Pick::single, 19),
                          t, settings, nullptr, &q8, &a8);
    }
  }
  double per_hash(std::size_t first, const RoundLog* log) const {
    auto med = [&](std::size_t i) { return series[i].figures(log).ns_median; };
    return std::max(0.0, (med(first + 1) - med(first)) / 7);
  }
};

HashFloor::HashFloor(const TimingSettings& settings) : impl_(new Impl(settings)) {}
HashFloor::~HashFloor() = default;
double HashFloor::repeat(std::size_t series, uint32_t round) { return impl_->series[series].repeat(round); }
double HashFloor::per_key_ns(const RoundLog* log) const { return impl_->per_hash(0, log); }
double HashFloor::bulk_ns(const RoundLog* log) const { return impl_->per_hash(2, log); }

}  // namespace scale
