#include "scale/measure.h"

#include "scale/adapters.h"

namespace filter_bench::scale {

double lookup2_hash_ns(const TimingSettings& settings) {
  auto time_full_filter = [&](uint32_t k) {
    // 64 bits, 2000 keys of k bits: every bit is set (the chance that one
    // is not is below 64 * (63/64)^2000, about 1e-12).
    const KeyLayout layout{keygen::DEFAULT_SEED, 1, 2000};
    std::vector<BloomAdapter> filter;
    filter.emplace_back(64, 2000, k);
    insert_all(std::span<BloomAdapter>(filter), layout, 0, 1024, [](uint64_t) {});
    QueryStream stream(layout, Mix::negative, Pick::single, 17);
    return measure_queries(std::span<BloomAdapter>(filter), stream, Timing::independent, settings, nullptr)
        .ns_min;
  };
  // A floor: the fastest of three tries, each from the fastest repetitions
  // (medians ran 9.6-14.3 ns from run to run on a loaded machine).
  double best = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double one = time_full_filter(1);
    const double per_hash = (time_full_filter(8) - one) / 7;
    if (attempt == 0 || per_hash < best) best = per_hash;
  }
  return best;
}

}  // namespace filter_bench::scale
