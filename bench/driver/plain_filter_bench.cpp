// plain_filter_bench VARIANT SWEEP: filter_bench done the plain way, the
// reference of bench/whole_run.sh. The key file is read with a loop of
// fscanf("%d"), the false-positive phase calls query key by key; the
// experiment, the sweeps' values and the statistics lines are the driver's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/experiment.h"
#include "driver/filter_bench.h"
#include "driver/key_set.h"
#include "driver/sweeps.h"
#include "driver/variants.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace {

// The filter with a bulk count made of per-key queries.
template <class Filter>
struct PerKey : Filter {
  using Filter::Filter;
  // Code holding a PerKey<Filter> reaches this loop by name instead of the filter's own bulk
  // count; only an answer of exactly 1 counts as positive.
  uint32_t count_members(const unsigned char* keys, uint32_t count) {
    uint32_t positives = 0;
    // Keys lie back to back, so key 2 starts at byte 2 * KEY_LEN; the std::size_t product keeps
    // the offset from wrapping at 32 bits.
    for (uint32_t i = 0; i < count; ++i)
      if (this->query(keys + std::size_t{i} * KEY_LEN, KEY_LEN) == 1) ++positives;
    return positives;
  }
};

// Returns 1 once the file was opened and the array allocated, however few keys it held, and 0
// otherwise, so main can try another path.
int load_with_fscanf(const char* path) {
  std::FILE* fin = std::fopen(path, "r");
  if (fin == nullptr) {
    std::printf("open file %s failed!\n", path);
    return 0;
  }
  std::printf("\nstart to build BFs, please wait...\n");
  std::free(key_set);
  // Zeroed memory leaves the entries past the last key read as all-zero keys.
  key_set = static_cast<Key*>(std::calloc(MAX_KEYS, sizeof(Key)));
  if (key_set == nullptr) {
    std::printf("malloc memory failed!");
    std::fclose(fin);
    return 0;
  }
  uint32_t count = 0;
  unsigned char str_tmp[KEY_LEN];
  int x = 0;
  while (count < MAX_KEYS) {
    uint32_t j = 0;
    // The cast keeps the low 8 bits, so 256 is stored as 0 and -1 as 255.
    for (; j < KEY_LEN && std::fscanf(fin, "%d", &x) == 1; ++j) str_tmp[j] = static_cast<unsigned char>(x);
    // A group cut short by the end of the file or by text that is no integer is dropped whole; the
    // keys before it stay.
    if (j < KEY_LEN) break;
    std::memcpy(key_set[count++].bytes, str_tmp, KEY_LEN);
    if (count % 1000 == 0) std::printf("\r%.2f%%", static_cast<double>(uint64_t{count} * 100) / MAX_KEYS);
  }
  std::fclose(fin);
  return 1;
}

// The driver's rows with per-key experiments.
const Variant* plain_row(std::string_view word) {
  // Static rows keep the returned pointer valid after the call. They are copies, so swapping the
  // experiment leaves the driver's table as it was.
  static Variant rows[3];
  static bool made = false;
  if (!made) {
    for (std::size_t i = 0; i < 3 && i < variants().size(); ++i) rows[i] = variants()[i];
    rows[0].experiment = &run_experiment<PerKey<BloomFilter>>;
    rows[1].experiment = &run_experiment<PerKey<OneMemFilter>>;
    rows[2].experiment = &run_experiment<PerKey<TwinBitFilter>>;
    made = true;
  }
  for (const Variant& row : rows)
    if (row.command_word == word) return &row;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 0;
  // plain_row pairs experiments with rows by position, so a reordered table would run the wrong
  // filter under a command word.
  if (variants().size() != 3 || variants()[0].command_word != "bf" || variants()[1].command_word != "onemem" ||
      variants()[2].command_word != "twinbit") {
    std::printf("the variant table changed: update plain_filter_bench\n");
    return 1;
  }
  // The second path is tried only when the first load returns 0.
  if (load_with_fscanf(PARENT_KEY_FILE) == 0 && load_with_fscanf(LOCAL_KEY_FILE) == 0) {
    std::printf("set reads failed! Please have a check!\n");
    return 0;
  }
  // An unknown command word gives null, and the loop below then skips each sweep.
  const Variant* row = plain_row(argv[1]);
  for (const Sweep& sweep : sweeps()) {
    if (sweep.letter != argv[2] || row == nullptr) continue;
    // The last value is included; a step of 0 would never end the loop.
    for (uint32_t value = sweep.first; value <= sweep.last; value += sweep.step) {
      // The swept parameter takes the running value, the other two keep the sweep's fixed ones.
      const uint32_t m = sweep.swept == 'm' ? value : sweep.m;
      const uint32_t n = sweep.swept == 'n' ? value : sweep.n;
      const uint32_t k = sweep.swept == 'k' ? value : sweep.k;
      row->experiment(*row, m, n, row->handed_k(k));
    }
  }
  std::printf("Congrats! Mission -%s  changing %s Complete! Press any key to continue...", argv[1], argv[2]);
  std::fflush(stdout);
  return 0;
}
