/*
 * Turns the compile-time list of row types into a constant run-time table, to be walked whole or
 * searched by name. An entry's make pointer builds that row's concrete filter inside an adapter
 * whose virtual calls forward to it. Callers insert keys, call finish(), then query; a static
 * design is built only by finish().
 */
#include "peers/peer_table.h"

#include <array>
#include <utility>

namespace filter_bench {

namespace peers {

namespace {

template <class Filter>
class Erased final : public AnyFilter {
 public:
  explicit Erased(Filter filter) : filter_(std::move(filter)) {}
  void insert(const unsigned char* key, std::size_t len) override { filter_.insert(key, len); }
  std::string finish() override { return finish_filter(filter_); }
  bool query(const unsigned char* key, std::size_t len) const override { return filter_.query(key, len); }
  void query_batch(const unsigned char* keys, std::size_t len, std::size_t count, uint8_t* answers,
                   Kernel kernel) const override {
    filter_.query_batch(keys, len, count, answers, kernel);
  }
  uint64_t bytes() const override { return filter_.bytes(); }
  uint32_t k() const override { return filter_.k(); }
  double fp_model(double n) const override { return filter_.fp_model(n); }

 private:
  Filter filter_;
};

template <class R>
std::unique_ptr<AnyFilter> make(uint64_t m_bits, uint32_t k) {
  return std::make_unique<Erased<typename R::Filter>>(make_filter<R>(m_bits, k));
}

template <class R>
constexpr Row row() {
  // Filled by position, so the order must follow Row's fields; the adjacent bools STATIC and
  // FIXED_K would swap without a compile error.
  return {R::NAME,    R::DESCRIPTION, R::DESIGN, R::HASH,    &R::hashes, &R::lines,
          R::STATIC,  R::FIXED_K,     R::DEFAULT_K, &R::best_k, &make<R>};
}

template <class... Rows>
constexpr std::array<Row, sizeof...(Rows)> rows_of(RowList<Rows...>) {
  return {row<Rows>()...};
}

constexpr auto ROWS = rows_of(PeerRows{});

}  // namespace

uint32_t best_blocked_k(uint32_t block_bits, double bits_per_key) {
  uint32_t best = 1;
  // Above any probability, so k = 1 is taken even at rate 1; ties keep the smaller k.
  double lowest = 2;
  for (uint32_t k = 1; k <= MAX_K; ++k) {
    const double rate = blocked_bloom_fp(k, block_bits, bits_per_key, 1);
    if (rate < lowest) {
      lowest = rate;
      best = k;
    }
  }
  return best;
}

// This model depends only on n / m, so one key stands for any n; classic_bloom_fp also varies with
// m itself. At 10 bits per key, 7 wins.
uint32_t best_classic_k(double bits_per_key) { return best_k(&standard_bloom_fp, bits_per_key, 1, MAX_K); }

std::span<const Row> rows() { return ROWS; }

// Null for an unknown name; a found row stays valid for the whole run.
const Row* find_row(const std::string& name) {
  for (const Row& r : ROWS)
    if (name == r.name) return &r;
  return nullptr;
}

}  // namespace peers

}  // namespace filter_bench
