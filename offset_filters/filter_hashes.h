// FILTER_HASHES: the fixed, ordered table of library hashes that the
// offset-window filters copy at construction; a filter with k hash functions
// uses entries 0 to k - 1.
#pragma once

#include <array>
#include <cstdint>

#include "hashes/classic_hashes.h"
#include "hashes/hash_fn.h"
#include "hashes/jenkins_hashes.h"
#include "hashes/table_hashes.h"

namespace filter_bench {

inline constexpr uint32_t FILTER_HASH_COUNT = 18;

inline constexpr std::array<HashFn, FILTER_HASH_COUNT> FILTER_HASHES = {
    js_hash,        mul19_hash, oaat_hash,       elf_hash,   rs_hash,
    table_hash,     sdbm_hash,  mul33_hash,      mul33_720_hash,
    mul5_hash,      ap_hash,    bkdr_hash,       jenkins_hash_11,
    crc32_hash,     rotate_hash, djb_hash,       fnv_hash,   superfast_hash,
};

}  // namespace filter_bench
