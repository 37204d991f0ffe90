// Prints the false-positive model of every built row with one on a grid of
// (m, n, k), one line each: "name m n k rate". A row that picks its own k is
// printed at that k. test_models_agree.py holds the lines to the report's
// Python models.
#include <cstdio>
#include <string>

#include "scale/fp_models.h"
#include "scale/runs.h"
#ifdef FILTER_SCALE_LEVELDB
#include "scale/leveldb_adapter.h"
#endif

namespace scale = filter_bench::scale;

namespace {

// The k a row that sizes itself takes, as its CSV rows say.
uint32_t own_k(const scale::Variant& v, uint32_t m, uint32_t n) {
  const std::string name = v.name;
  if (name == "libbloom") return scale::libbloom_k(m, n);
#ifdef FILTER_SCALE_LEVELDB
  if (name == "leveldb") return scale::LeveldbAdapter::own_k(m, n);
#endif
  return v.sizes_k;
}

}  // namespace

int main() {
  // Powers of two, filter_bench's many-filter shape, and a word count of
  // 65,536 (m = 4194240), where twinbit's first bits share one class.
  const struct {
    uint32_t m, n;
  } points[] = {{64, 1},        {65536, 6553},     {23003, 2000},     {100000, 12500},
                {4194240, 419424}, {4194240, 262140}, {4194304, 419430}, {6291456, 314572}};
  for (const scale::Variant& v : scale::variants()) {
    if (v.fp_model == nullptr) continue;
    for (const auto& p : points) {
      if (v.cannot_build(p.m, p.n, v.sizes_k)) continue;
      if (std::string(v.k_policy) == "fixed") {
        for (const uint32_t k : {1u, 3u, 6u, 8u})
          std::printf("%s %u %u %u %.17g\n", v.name, p.m, p.n, k, v.fp_model(p.m, p.n, k));
      } else {
        const uint32_t k = own_k(v, p.m, p.n);
        std::printf("%s %u %u %u %.17g\n", v.name, p.m, p.n, k, v.fp_model(p.m, p.n, k));
      }
    }
  }
  return 0;
}
