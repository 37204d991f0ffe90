#include "driver/filter_bench.h"

#include <cstdio>
#include <cstring>

#include "driver/key_set.h"
#include "driver/sweeps.h"

int filter_bench_main(int argc, char** argv) {
  if (argc < 3) return 0;
  if (load_key_set(PARENT_KEY_FILE) == 0 && load_key_set(LOCAL_KEY_FILE) == 0) {
    std::printf("set reads failed! Please have a check!\n");
    return 0;
  }
  if (std::strcmp(argv[2], "m") == 0) {
    sweep_m(argc, argv);
  } else if (std::strcmp(argv[2], "n") == 0) {
    sweep_n(argc, argv);
  } else if (std::strcmp(argv[2], "k") == 0) {
    sweep_k(argc, argv);
  }
  std::printf("Congrats! Mission -%s  changing %s Complete! Press any key to continue...", argv[1], argv[2]);
  std::fflush(stdout);
  return 0;
}
