// filter_scale: the filters where a memory access costs time. See --help.
#include "scale/program.h"

int main(int argc, char** argv) { return filter_bench::scale::filter_scale_main(argc, argv); }
