// The key file read the plain way, a loop of fscanf("%d"): the reference
// loader of plain_filter_bench and loader_bench.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/key_set.h"

namespace filter_bench {

// Reads groups of KEY_LEN integers from fin into out[0..capacity-1] until an
// integer cannot be read; on_key (may be null) sees the count after each
// key. Returns the number of keys stored.
inline uint32_t fscanf_keys(std::FILE* fin, Key* out, uint32_t capacity, void (*on_key)(uint32_t count) = nullptr) {
  uint32_t count = 0;
  unsigned char str_tmp[KEY_LEN];
  int x = 0;
  while (count < capacity) {
    uint32_t j = 0;
    for (; j < KEY_LEN && std::fscanf(fin, "%d", &x) == 1; ++j) str_tmp[j] = static_cast<unsigned char>(x);
    if (j < KEY_LEN) break;
    std::memcpy(out[count++].bytes, str_tmp, KEY_LEN);
    if (on_key != nullptr) on_key(count);
  }
  return count;
}

}  // namespace filter_bench
