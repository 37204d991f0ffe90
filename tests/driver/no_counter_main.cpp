// filter_bench on a machine without a performance counter.
#include "driver/filter_bench.h"

int main(int argc, char** argv) {
  filter_bench::Program no_counter;
  no_counter.clock.frequency = [](int64_t*) { return false; };
  return filter_bench::filter_bench_main(argc, argv, no_counter);
}
