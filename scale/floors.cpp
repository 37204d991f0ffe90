/*
 * Times the costs that filter queries are compared with: random reads from an array and the
 * hashing of one key. In MemoryFloor and HashFloor alike, repeat() runs one repetition of a
 * numbered series. It warms the series up, runs an untimed stretch, then a timed one, and stores
 * the ns per operation with its round. The median accessors later pick from those pairs by round
 * log, so they may be called at any time. Series numbers are positions that repeat(), floor_kind()
 * and the accessors must agree on.
 */
#include "scale/floors.h"

#include <algorithm>
#include <numeric>

#include "scale/adapters.h"
#include "scale/random_words.h"
#ifdef FILTER_SCALE_PEERS
#include "peers/hashing.h"
#endif

namespace filter_bench::scale {
namespace {

using detail::below;
using detail::splitmix;

// Each load needs the value of the one before as its address, so the processor cannot overlap them
// and the loop's time is count full latencies. The returned position keeps the chain from being
// optimised away.
[[gnu::noinline]] uint64_t read_dependent(const uint64_t* next, uint64_t position, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) position = next[position];
  return position;
}

}  // namespace

// Takes its argument by value because it sorts it. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5; an empty
// list gives 0.
double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// words_ is declared before next_, which is sized from it. 100 bytes give 12 words, 20 bytes the
// minimum of 8. indices_ holds at least one entry, so a batch setting of 0 cannot leave read_for()
// with no reads to divide by.
MemoryFloor::MemoryFloor(uint64_t bytes, const TimingSettings& settings, uint64_t seed)
    : words_(std::max<uint64_t>(bytes / 8, 8)),
      next_(filter_bench::make_word_array(words_)),
      settings_(settings),
      rng_(seed),
      indices_(settings.batch > 0 ? settings.batch : 1) {
  // Sattolo's shuffle: one cycle through all words, so the chase visits
  // every word before it repeats.
  std::iota(next_.get(), next_.get() + words_, uint64_t{0});
  // The partner is drawn below i, never i itself. Allowing i would make this an ordinary shuffle,
  // whose cycles can be short, and the chase could then circle in a small, cached part of the
  // array.
  for (uint64_t i = words_ - 1; i > 0; --i) std::swap(next_[i], next_[below(splitmix(rng_), i)]);
}

std::string MemoryFloor::label() const { return "memory floor " + std::to_string(bytes()) + " bytes"; }

// Reads until their timed spans add up to want ns: {ns, reads}.
std::pair<uint64_t, uint64_t> MemoryFloor::read_for(std::size_t series, uint64_t want) {
  uint64_t elapsed = 0, reads = 0;
  // The body runs at least once, so reads is above 0 even when want is 0. The last batch may
  // overshoot want, hence the real elapsed time is returned.
  do {
    uint64_t t0 = 0, t1 = 0;
    if (series == 0) {
      // Indices are drawn before the clock starts, so the generator's cost stays out of the
      // figure.
      for (uint64_t& index : indices_) index = below(splitmix(rng_), words_);
      t0 = detail::now_ns();
      sink_ += detail::read_at(next_.get(), indices_.data(), indices_.size());
      t1 = detail::now_ns();
    } else {
      t0 = detail::now_ns();
      // position_ carries over between calls: the chase goes on along the cycle instead of
      // rereading words it has just brought into the cache.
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
  // A series whose first call is not the warm-up round still warms up here, then goes on to be
  // measured. The warm-up round itself records nothing and returns 0.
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

#ifdef FILTER_SCALE_PEERS
namespace {

using filter_bench::KEY_LEN;

[[gnu::noinline]] uint64_t xxh3_of_slots(const Slot* slots, std::size_t count) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += filter_bench::peers::Xxh3::hash(slots[i].key.data(), KEY_LEN);
  return sum;
}

// Storing each hash, rather than summing, gives this loop the output work of a batched call.
[[gnu::noinline]] void xxh3_of_packed(const unsigned char* keys, std::size_t count, uint64_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = filter_bench::peers::Xxh3::hash(keys + i * KEY_LEN, KEY_LEN);
}

}  // namespace

// One XXH3-64 per key: a batch of keys made outside the timed span, each
// hashed as a per-key query would (from its slot) or as a batched call
// would (packed, the hashes stored).
class Xxh3Series {
 public:
  // keys_ and hashes_ take their sizes from slots_, so slots_ has to stay declared before them. At
  // least one slot is kept, which the read of hashes_[0] relies on.
  Xxh3Series(const KeyLayout& layout, bool packed, const TimingSettings& settings, uint64_t seed)
      : stream_(layout, Mix::negative, Pick::single, seed),
        packed_(packed),
        settings_(settings),
        slots_(settings.batch > 0 ? settings.batch : 1),
        keys_(slots_.size() * KEY_LEN),
        hashes_(slots_.size()) {}

  // As QuerySeries::repeat.
  double repeat(uint32_t round) {
    auto hash_for = [&](uint64_t want) {
      uint64_t elapsed = 0, hashes = 0;
      do {
        // Filling and packing happen ahead of t0, leaving only the hashing in the span.
        stream_.fill(slots_.data(), slots_.size());
        if (packed_)
          for (std::size_t i = 0; i < slots_.size(); ++i)
            std::copy(slots_[i].key.begin(), slots_[i].key.end(), keys_.data() + i * KEY_LEN);
        const uint64_t t0 = detail::now_ns();
        if (packed_) xxh3_of_packed(keys_.data(), slots_.size(), hashes_.data());
        else sink_ += xxh3_of_slots(slots_.data(), slots_.size());
        const uint64_t t1 = detail::now_ns();
        // Uses a stored result after the clock stops; in the per-key series hashes_ stays all zero
        // and this adds nothing.
        sink_ += hashes_[0];
        elapsed += t1 - t0;
        hashes += slots_.size();
      } while (elapsed < want);
      return static_cast<double>(elapsed) / static_cast<double>(hashes);
    };
    if (!warmed_ || round == WARM_UP) {
      hash_for(settings_.repetition_ns());
      warmed_ = true;
      if (round == WARM_UP) return 0;
    }
    hash_for(settings_.untimed_ns());
    const double ns = hash_for(settings_.repetition_ns());
    ns_.emplace_back(ns, round);
    return ns;
  }
  double median_ns(const RoundLog* log) const { return kept_median(ns_, log); }

 private:
  QueryStream stream_;
  bool packed_;
  TimingSettings settings_;
  std::vector<Slot> slots_;
  std::vector<unsigned char> keys_;
  std::vector<uint64_t> hashes_;
  std::vector<std::pair<double, uint32_t>> ns_;  // per timed repetition: ns per hash, its round
  bool warmed_ = false;
  uint64_t sink_ = 0;
};
#endif

// The series work on one and eight through spans and are handed the addresses of the counter
// vectors, so filters and counters must be complete before the series are made, and the filter
// vectors must not grow afterwards.
struct HashFloor::Impl {
  // 64 bits, 2000 keys of k bits: every bit is set (the chance that one is
  // not is below 64 * (63/64)^2000, about 1e-12), so a query computes all k.
  KeyLayout layout{keygen::DEFAULT_SEED, 1, 2000};
  std::vector<BloomAdapter> one, eight;
  std::vector<uint32_t> q1, a1, q8, a8;
  std::vector<QuerySeries<BloomAdapter>> series;
#ifdef FILTER_SCALE_PEERS
  std::vector<Xxh3Series> xxh3;  // per key, packed
#endif
  explicit Impl(const TimingSettings& settings) {
    one.emplace_back(64, 2000, 1);
    eight.emplace_back(64, 2000, 8);
    insert_all(std::span<BloomAdapter>(one), layout, 0, 1024, [](uint64_t) {});
    insert_all(std::span<BloomAdapter>(eight), layout, 0, 1024, [](uint64_t) {});
    read_counters(std::span<const BloomAdapter>(one), q1, a1);
    read_counters(std::span<const BloomAdapter>(eight), q8, a8);
    // This order fixes the numbering: 0 and 1 are per key at k = 1 and 8, 2 and 3 batched at k = 1
    // and 8. per_hash() and floor_kind() depend on it.
    for (const Timing t : {Timing::independent, Timing::batched}) {
      series.emplace_back(std::span<BloomAdapter>(one), QueryStream(layout, Mix::negative, Pick::single, 17), t,
                          settings, nullptr, &q1, &a1);
      series.emplace_back(std::span<BloomAdapter>(eight), QueryStream(layout, Mix::negative, Pick::single, 19),
                          t, settings, nullptr, &q8, &a8);
    }
#ifdef FILTER_SCALE_PEERS
    xxh3.emplace_back(layout, false, settings, 23);
    xxh3.emplace_back(layout, true, settings, 29);
#endif
  }
  // Subtracting the k = 1 median cancels what both queries share and leaves seven hashes: 3 ns and
  // 17 ns give 14 / 7 = 2 ns. Noise can turn a tiny difference negative, so the result is held at
  // 0 or above.
  double per_hash(std::size_t first, const RoundLog* log) const {
    auto med = [&](std::size_t i) { return series[i].figures(log).ns_median; };
    return std::max(0.0, (med(first + 1) - med(first)) / 7);
  }
};

HashFloor::HashFloor(const TimingSettings& settings) : impl_(new Impl(settings)) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
HashFloor::~HashFloor() = default;

std::size_t HashFloor::series_count() const {
#ifdef FILTER_SCALE_PEERS
  return impl_->series.size() + impl_->xxh3.size();
#else
  return impl_->series.size();
#endif
}

double HashFloor::repeat(std::size_t series, uint32_t round) {
  if (series < impl_->series.size()) return impl_->series[series].repeat(round);
#ifdef FILTER_SCALE_PEERS
  // XXH3 series are numbered after the four lookup2 ones: series 5 is xxh3[1], the packed one.
  return impl_->xxh3[series - impl_->series.size()].repeat(round);
#else
  return 0;
#endif
}

std::optional<FloorKind> HashFloor::floor_kind(std::size_t series) const {
  // The lookup2 series: per key at k = 1 and 8, then batched; XXH3 per key, then packed.
  if (series < impl_->series.size()) return series < 2 ? FloorKind::per_key_hash : FloorKind::bulk_hash;
  return series == impl_->series.size() ? FloorKind::per_key_hash : FloorKind::bulk_hash;
}

double HashFloor::per_key_ns(const RoundLog* log) const { return impl_->per_hash(0, log); }
double HashFloor::bulk_ns(const RoundLog* log) const { return impl_->per_hash(2, log); }

#ifdef FILTER_SCALE_PEERS
bool HashFloor::has_xxh3() { return true; }
double HashFloor::xxh3_ns(const RoundLog* log) const { return impl_->xxh3[0].median_ns(log); }
double HashFloor::xxh3_bulk_ns(const RoundLog* log) const { return impl_->xxh3[1].median_ns(log); }
#else
// Lets a caller tell the zeros below, which mean no XXH3 series was built, from a measured time.
bool HashFloor::has_xxh3() { return false; }
double HashFloor::xxh3_ns(const RoundLog*) const { return 0; }
double HashFloor::xxh3_bulk_ns(const RoundLog*) const { return 0; }
#endif

}  // namespace filter_bench::scale
