// HashFn: the common signature of the library's string hashes. A HashFn reads
// exactly key[0..len-1] (nothing when len is 0, so key may then be null),
// keeps no state, allocates nothing and returns its whole 32-bit state.
#pragma once

#include <cstdint>

namespace filter_bench {

using HashFn = uint32_t (*)(const unsigned char* key, uint32_t len);

}  // namespace filter_bench
