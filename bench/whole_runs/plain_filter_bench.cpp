// plain_filter_bench VARIANT SWEEP: filter_bench done the plain way, the
// reference of bench/whole_runs/filter_bench.sh. The key file is read with a
// loop of fscanf("%d"), the false-positive phase calls query key by key (each
// row's per-key experiment); the program, the sweeps, the experiment and the
// statistics lines are the driver's.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/driver/fscanf_keys.h"
#include "driver/console_texts.h"
#include "driver/filter_bench.h"
#include "driver/key_set.h"
#include "driver/variants.h"

namespace filter_bench {

namespace {

// The driver's rows, each with its per-key experiment.
std::vector<Variant> per_key_rows() {
  std::vector<Variant> rows(variants().begin(), variants().end());
  for (Variant& row : rows) row.experiment = row.per_key_experiment;
  return rows;
}

int load_with_fscanf(const char* path) {
  std::FILE* fin = std::fopen(path, "r");
  if (fin == nullptr) {
    std::printf(OPEN_FAILED_TEXT, path);
    return 0;
  }
  std::fputs(LOADING_TEXT, stdout);
  std::free(key_set);
  key_set = static_cast<Key*>(std::calloc(MAX_KEYS, sizeof(Key)));
  if (key_set == nullptr) {
    std::fputs(MALLOC_FAILED_TEXT, stdout);
    std::fclose(fin);
    return 0;
  }
  fscanf_keys(fin, key_set, MAX_KEYS, &print_load_progress);
  std::fclose(fin);
  return 1;
}

}  // namespace

}  // namespace filter_bench

int main(int argc, char** argv) {
  namespace fb = filter_bench;
  const std::vector<fb::Variant> rows = fb::per_key_rows();
  fb::Program plain;
  plain.variant_rows = rows;
  plain.load = &fb::load_with_fscanf;
  return fb::filter_bench_main(argc, argv, plain);
}
