#include "scale/runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "filters/filter_memory.h"
#include "scale/adapters.h"
#include "scale/filter_cell.h"
#include "scale/floors.h"
#include "scale/fp_interval.h"
#include "scale/fp_models.h"
#ifdef FILTER_SCALE_LIBBLOOM
#include "scale/libbloom_adapter.h"
#endif
#ifdef FILTER_SCALE_LEVELDB
#include "scale/leveldb_adapter.h"
#endif
#ifdef FILTER_SCALE_PEERS
#include "scale/peer_adapters.h"
#endif

namespace filter_bench::scale {
namespace {

// The peers of peers/: built with libxxhash-dev (the XXH3 rows hash with
// it; all of the library needs its header).
[[maybe_unused]] constexpr const char* PEERS_PACKAGE = "libxxhash-dev";
constexpr const char* LEVELDB_HELP = "LevelDB's Bloom filter, whole bits per key, own k, 32-bit hash";
constexpr const char* LIBBLOOM_HELP = "Virkki's C Bloom filter, sized to the same bits per key; picks its own k";

// A peer whose package was missing at build time: named, never built.
[[maybe_unused]] constexpr Variant missing(const char* name, const char* package, const char* k_policy, const char* help) {
  return {name, package, k_policy, help, 0, false, nullptr, nullptr, nullptr, nullptr, "", 0, 0, "", 0, ""};
}

// The rows of this project's filters and of the libraries, in the order
// of scale/peers.tsv (a test holds the two alike). k = 6 is filter_bench's
// m sweep; twinbit runs half of it, as there.
constexpr Variant OWN_ROWS[] = {
    row<BloomAdapter>("", "fixed", "the standard Bloom filter, k bits anywhere (default k 6)", 6, false,
                      &bloom_rate),
    row<OneMemAdapter>("", "fixed", "k bits in one 64-bit word (default k 6)", 6, false, &onemem_rate),
    row<TwinBitAdapter>("", "fixed", "k words, two bits in each (default k 3 words)", 3, true, &twinbit_rate),
#ifdef FILTER_SCALE_LIBBLOOM
    row<LibbloomAdapter>("libbloom-dev", "own", LIBBLOOM_HELP, 0, false, &libbloom_rate),
#else
    missing("libbloom", "libbloom-dev", "own", LIBBLOOM_HELP),
#endif
#ifdef FILTER_SCALE_LEVELDB
    row<LeveldbAdapter>("libleveldb-dev", "own", LEVELDB_HELP, 0, false, &LeveldbAdapter::fp_model, "ideal_probing"),
#else
    missing("leveldb", "libleveldb-dev", "own", LEVELDB_HELP),
#endif
};

#ifdef FILTER_SCALE_PEERS
// The peers, one row each, from the one list that registers them
// (peers/peer_table.h): name, description, k policy and default k there.
template <class... PeerRow>
constexpr std::array<Variant, sizeof...(PeerRow)> peer_rows(filter_bench::peers::RowList<PeerRow...>) {
  return {row<PeerAdapter<PeerRow>>(PEERS_PACKAGE, PeerRow::FIXED_K ? "fixed" : "own", PeerRow::DESCRIPTION,
                                    PeerRow::DEFAULT_K, false, &PeerAdapter<PeerRow>::fp_model)...};
}
constexpr auto PEER_ROWS = peer_rows(filter_bench::peers::PeerRows{});
#else
// Without libxxhash-dev the list cannot be compiled: its rows come from
// scale/peers.tsv, which the build turned into missing(...) lines.
constexpr Variant PEER_ROWS[] = {
#include "scale_missing_peers.inc"
};
#endif

template <std::size_t A, std::size_t B>
constexpr std::array<Variant, A + B> joined(const Variant (&a)[A], const auto& b) {
  std::array<Variant, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

constexpr auto ROWS = joined<std::size(OWN_ROWS), std::size(PEER_ROWS)>(OWN_ROWS, PEER_ROWS);

// The table: ROWS, then the rows a program of another project adds
// (add_rows) before anything reads them.
std::vector<Variant>& table() {
  static std::vector<Variant> rows(ROWS.begin(), ROWS.end());
  return rows;
}

std::vector<Variant>& built() {
  static std::vector<Variant> rows = [] {
    std::vector<Variant> out;
    for (const Variant& v : table())
      if (v.build != nullptr) out.push_back(v);
    return out;
  }();
  return rows;
}

// The same splitmix64 steps as QueryStream::next_random(), with the state held by the caller: the
// same order_seed gives the same series orders again.
uint64_t next_random(uint64_t& state) {
  uint64_t x = (state += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

const char* floor_hash_name(FloorHash hash) {
  switch (hash) {
    case FloorHash::none: return "";
    case FloorHash::lookup2: return "lookup2";
    case FloorHash::xxh3: return "xxh3";
  }
  return "";
}

namespace {

// The rounds of one call of run_rounds: every series with its time per
// round (NaN where it did not run), the rows their series make up.
class RoundBook {
 public:
  struct Series {
    Timed* item;
    std::size_t index;
    std::optional<FloorKind> floor;
    std::size_t row;           // into rows_; NO_ROW
    std::vector<double> ns;    // per round of this call
  };

  explicit RoundBook(std::span<Timed* const> items) {
    std::map<std::pair<const Timed*, std::size_t>, std::size_t> row_index;
    for (Timed* item : items)
      for (std::size_t s = 0; s < item->series_count(); ++s) {
        std::size_t row = NO_ROW;
        if (const std::size_t r = item->row_of(s); r != NO_ROW) {
          const auto [at, added] = row_index.emplace(std::make_pair(item, r), rows_.size());
          if (added) rows_.emplace_back();
          row = at->second;
          rows_[row].push_back(series_.size());
        }
        series_.push_back({item, s, item->floor_kind(s), row, {}});
      }
  }

  std::vector<Series>& series() { return series_; }

  // One repetition of s; an allocation that fails names what s times.
  static double repeat(const Series& s, uint32_t round) {
    try {
      return s.item->repeat(s.index, round);
    } catch (const std::bad_alloc&) {
      throw SeriesOutOfMemory(s.item->label());
    }
  }
  std::size_t rounds() const { return ids_.size(); }

  // Runs one round of the series members (indices into series()), in the
  // order given, as round id.
  void run(const std::vector<std::size_t>& members, uint32_t id) {
    ids_.push_back(id);
    for (Series& s : series_) s.ns.push_back(std::nan(""));
    for (const std::size_t m : members) series_[m].ns.back() = repeat(series_[m], id);
  }

  // Marks this call's rounds in log by their floors; returns each round's
  // departure.
  std::vector<double> mark(RoundLog& log, double noise_target) const {
    std::vector<FloorRounds> floors;
    for (const Series& s : series_)
      if (s.floor) floors.push_back({*s.floor, s.ns});
    const std::vector<double> departures = floor_departures(floors, rounds());
    const std::vector<uint8_t> disturbed = disturbed_rounds(departures, disturbance_allowance(noise_target));
    for (std::size_t r = 0; r < rounds(); ++r) log.disturbed[ids_[r]] = disturbed[r];
    return departures;
  }

  // "+1 -0 +35* ...": each round's departure in per cent, * when disturbed.
  std::string departures_text(const std::vector<double>& departures, const RoundLog& log) const {
    std::string text;
    for (std::size_t r = 0; r < departures.size(); ++r) {
      char one[32];
      std::snprintf(one, sizeof one, "%s%+.0f%s", r ? " " : "", 100 * departures[r],
                    log.is_disturbed(ids_[r]) ? "*" : "");
      text += one;
    }
    return text;
  }

  // Per row: its series and the further rounds it wants (rounds.h).
  std::vector<RoundsWanted> wanted(const RoundLog& log, double noise_target, uint32_t asked) const {
    std::vector<RoundsWanted> out;
    for (const std::vector<std::size_t>& members : rows_) {
      std::vector<RoundFigures> judged;
      uint32_t run_in = 0;
      for (const std::size_t m : members) {
        std::vector<double> ns;
        std::vector<uint8_t> disturbed;
        for (std::size_t r = 0; r < rounds(); ++r) {
          if (std::isnan(series_[m].ns[r])) continue;
          ns.push_back(series_[m].ns[r]);
          disturbed.push_back(log.is_disturbed(ids_[r]) ? 1 : 0);
        }
        run_in = std::max<uint32_t>(run_in, static_cast<uint32_t>(ns.size()));
        judged.push_back(round_figures(ns, disturbed));
      }
      out.push_back({members.size(), rounds_wanted(judged, noise_target, asked, run_in)});
    }
    return out;
  }

  // The series of the rows taken (per row, as wanted() orders them).
  std::vector<std::size_t> series_of(const std::vector<uint8_t>& taken) const {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < rows_.size(); ++r)
      if (taken[r]) out.insert(out.end(), rows_[r].begin(), rows_[r].end());
    return out;
  }

 private:
  std::vector<Series> series_;
  std::vector<std::vector<std::size_t>> rows_;  // per row: its series
  std::vector<uint32_t> ids_;                   // per round of this call: its id in the log
};

}  // namespace

double run_rounds(std::span<Timed* const> items, const Context& context, RoundLog& log) {
  RoundBook book(items);
  std::vector<RoundBook::Series>& series = book.series();
  context.progress("warming up " + std::to_string(series.size()) + " series");
  for (RoundBook::Series& s : series) RoundBook::repeat(s, WARM_UP);
  const TimingSettings& timing = context.timing;
  const uint32_t asked = std::max<uint32_t>(timing.repetitions, 1);
  std::vector<double> clocks;
  uint64_t state = context.order_seed;
  // One round of members, in a new order (Fisher-Yates): a slow spell of
  // the machine then hits other series each time instead of the same ones.
  auto round = [&](std::vector<std::size_t> members) {
    for (std::size_t i = members.size(); i > 1; --i)
      std::swap(members[i - 1], members[static_cast<std::size_t>(next_random(state) % i)]);
    const double before = context.clock_ghz();
    const uint32_t id = static_cast<uint32_t>(log.disturbed.size());
    log.disturbed.push_back(0);
    const uint64_t t0 = context.now_ns();
    book.run(members, id);
    const double seconds = static_cast<double>(context.now_ns() - t0) * 1e-9;
    const double after = context.clock_ghz();
    if (before > 0 && after > 0) clocks.push_back((before + after) / 2);
    return seconds;
  };
  std::vector<std::size_t> everything(series.size()), floors;
  for (std::size_t i = 0; i < series.size(); ++i) {
    everything[i] = i;
    if (series[i].floor) floors.push_back(i);
  }
  double rounds_seconds = 0;
  for (uint32_t r = 0; r < asked; ++r) {
    rounds_seconds += round(everything);
    context.progress("round " + std::to_string(r + 1) + " of " + std::to_string(asked) + " done, load " +
                     std::to_string(load_average()));
  }
  // Further rounds: the floors (the control) and the rows still wanting
  // whose rounds the allowance holds, each series expected to take as long
  // as one did in the rounds before.
  const double per_series = series.empty() ? 0 : rounds_seconds / (asked * static_cast<double>(series.size()));
  double extra_seconds = 0;
  const double left_before = log.extra_seconds_left;
  uint32_t extra = 0;
  std::vector<double> departures = book.mark(log, timing.noise_target);
  for (;;) {
    const std::vector<uint8_t> taken =
        rows_that_fit(book.wanted(log, timing.noise_target, asked), floors.size(), per_series,
                      extra_allowance(extra_seconds, rounds_seconds, left_before));
    std::vector<std::size_t> members = book.series_of(taken);
    if (members.empty()) break;
    members.insert(members.end(), floors.begin(), floors.end());
    const double seconds = round(members);
    extra_seconds += seconds;
    log.extra_seconds_left = std::max(0.0, log.extra_seconds_left - seconds);
    ++extra;
    departures = book.mark(log, timing.noise_target);
    context.progress("further round " + std::to_string(extra) + ": " +
                     std::to_string(std::count(taken.begin(), taken.end(), 1)) +
                     " rows noisy or short of rounds, load " + std::to_string(load_average()));
  }
  if (!floors.empty())
    context.progress(std::to_string(book.rounds()) + " rounds (" + std::to_string(extra) +
                     " further); the floors' departure per round, % (* disturbed): " +
                     book.departures_text(departures, log));
  return median_of(clocks);
}

std::vector<Row> Variant::run(const Job& job, const Context& context) const {
  std::unique_ptr<Cell> cell = build(job, context);
  Timed* items[] = {cell.get()};
  RoundLog log;
  log.extra_seconds_left = context.timing.round_budget_seconds;
  const double ghz = run_rounds(items, context, log);
  return cell->rows(ghz, log);
}

std::span<const Variant> variants() { return built(); }
std::span<const Variant> all_rows() { return table(); }

std::string row_refusal(const Variant& row, std::span<const Variant> rows) {
  const std::string name = row.name != nullptr ? row.name : "";
  const std::string what = "row '" + name + "'";
  if (name.empty()) return "a row without a name";
  // The name is a CSV field, a --variants item and the left of --k NAME=K.
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return what + ": a name takes letters, digits, '_' and '-'";
  for (const Variant& v : rows)
    if (name == v.name) return what + ": the name is taken";
  if (row.build == nullptr || row.cannot_build == nullptr || row.bytes_for == nullptr)
    return what + ": not built (make it with user_row)";
  if (row.help == nullptr || row.help[0] == '\0') return what + ": no help text";
  const std::string policy = row.k_policy != nullptr ? row.k_policy : "";
  if (policy != "fixed" && policy != "own") return what + ": k policy '" + policy + "' is neither fixed nor own";
  if (policy == "fixed" && (row.sizes_k < 1 || row.sizes_k > 99)) return what + ": a fixed k from 1 to 99";
  return "";
}

std::string add_rows(std::span<const Variant> rows) {
  std::vector<Variant>& runnable = built();  // made from the table before it grows
  std::vector<Variant>& all = table();
  for (const Variant& row : rows) {
    const std::string why = row_refusal(row, all);
    if (!why.empty()) return why;
    all.push_back(row);
    runnable.push_back(row);
  }
  return "";
}

const Variant* find_variant(const std::string& name) {
  for (const Variant& v : built())
    if (name == v.name) return &v;
  return nullptr;
}

uint32_t best_k(const Variant& v, uint32_t m, uint32_t n) {
  // The policy is compared as a string, since comparing the char pointers would compare addresses.
  // A row with its own k keeps sizes_k even if it has a model.
  if (v.fp_model == nullptr || std::string(v.k_policy) != "fixed") return v.sizes_k;
  uint32_t best = 1;
  double lowest = v.fp_model(m, n, 1);
  for (uint32_t k = 2; k <= 30; ++k) {
    const double rate = v.fp_model(m, n, k);
    // The strict comparison keeps the smaller k on a tie: rates 0.10, 0.05, 0.05 for k = 1, 2, 3
    // give 2. All k up to 30 are tried, so the model need not have a single minimum.
    if (rate < lowest) {
      lowest = rate;
      best = k;
    }
  }
  return best;
}

}  // namespace filter_bench::scale
