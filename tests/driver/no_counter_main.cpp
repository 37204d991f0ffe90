// filter_bench on a machine without a performance counter.
#include "driver/filter_bench.h"
#include "driver/perf_counter.h"

int main(int argc, char** argv) {
  set_performance_counter_available(false);
  return filter_bench_main(argc, argv);
}
