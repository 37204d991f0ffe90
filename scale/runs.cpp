#include "scale/runs.h"

#include <algorithm>
#include <cstdio>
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

double run_rounds(std::span<Timed* const> items, uint32_t rounds, const Context& context) {
  std::vector<std::pair<Timed*, std::size_t>> order;
  for (Timed* item : items)
    for (std::size_t s = 0; s < item->series_count(); ++s) order.emplace_back(item, s);
  context.progress("warming up " + std::to_string(order.size()) + " series");
  for (auto& [item, s] : order) item->repeat(s);
  std::vector<double> clocks;
  uint64_t state = context.order_seed;
  for (uint32_t r = 0; r < rounds; ++r) {
    // A new order every round (Fisher-Yates): a slow spell of the machine
    // then hits other series each time instead of the same ones.
    for (std::size_t i = order.size(); i > 1; --i)
      std::swap(order[i - 1], order[static_cast<std::size_t>(next_random(state) % i)]);
    const double before = context.clock_ghz();
    for (auto& [item, s] : order) item->repeat(s);
    const double after = context.clock_ghz();
    if (before > 0 && after > 0) clocks.push_back((before + after) / 2);
    context.progress("round " + std::to_string(r + 1) + " of " + std::to_string(rounds) + " done, load " +
                     std::to_string(load_average()));
  }
  return median_of(clocks);
}

std::vector<Row> Variant::run(const Job& job, const Context& context) const {
  std::unique_ptr<Cell> cell = build(job, context);
  Timed* items[] = {cell.get()};
  const double ghz = run_rounds(items, std::max<uint32_t>(context.timing.repetitions, 1), context);
  return cell->rows(ghz);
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
  if (v.fp_model == nullptr || std::string(v.k_policy) != "fixed") return v.sizes_k;
  uint32_t best = 1;
  double lowest = v.fp_model(m, n, 1);
  for (uint32_t k = 2; k <= 30; ++k) {
    const double rate = v.fp_model(m, n, k);
    if (rate < lowest) {
      lowest = rate;
      best = k;
    }
  }
  return best;
}

}  // namespace filter_bench::scale
