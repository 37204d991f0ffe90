// bulk_impl: prints the bulk-count implementation filter_bench uses on this
// processor, then the others it could run, fastest first:
//   avx512 (available: avx512 avx2 scalar)
// The main job writes it into the run record; filter_bench itself prints
// nothing about it.
#include <cstdio>

#include "filters/bulk_impl.h"

namespace bulk = filter_bench::bulk;

int main() {
  std::printf("%s (available:", bulk::name(bulk::best()));
  for (const bulk::Impl impl : bulk::available()) std::printf(" %s", bulk::name(impl));
  std::printf(")\n");
  return 0;
}
