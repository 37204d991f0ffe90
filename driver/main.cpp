/*
 * Runs filter_bench_main with the default tables, key loader and clock.
 */
#include "driver/filter_bench.h"

int main(int argc, char** argv) { return filter_bench::filter_bench_main(argc, argv); }
