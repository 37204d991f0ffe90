/*
 * Looks library hashes up by name, applies them to C++ byte views and computes the value that pins
 * a hash's behaviour. One constant table ties name, function and expected value together; lookups
 * hand out a view of it or a pointer into it, so callers own nothing. The three hash overloads
 * share one length check before the row's function runs. verification_value takes the function
 * itself and does not consult the table, so its result can be compared with a row's constant.
 */
#include "hashes/registry.h"

#include <array>
#include <stdexcept>

#include "hashes/classic_hashes.h"
#include "hashes/digest_hashes.h"
#include "hashes/jenkins_hashes.h"
#include "hashes/table_hashes.h"

namespace filter_bench {

namespace {

// The verification values pin every hash: any change to a hash changes its
// value and fails the registry test.
constexpr HashEntry REGISTRY[] = {
    {"ap_hash", ap_hash, 0x19DBC641u},
    {"bkdr_hash", bkdr_hash, 0x0E8C326Au},
    {"rotate_hash", rotate_hash, 0x4E67C6A7u},
    {"djb_hash", djb_hash, 0x00C7FB24u},
    {"fnv_hash", fnv_hash, 0x28676B00u},
    {"superfast_hash", superfast_hash, 0xAC65A393u},
    {"js_hash", js_hash, 0xCEA60ADFu},
    {"oaat_hash", oaat_hash, 0x30603882u},
    {"mul19_hash", mul19_hash, 0x6A167E9Cu},
    {"elf_hash", elf_hash, 0x09C96B6Cu},
    {"rs_hash", rs_hash, 0x6019CDA8u},
    {"sdbm_hash", sdbm_hash, 0xDB3A42CEu},
    {"mul33_720_hash", mul33_720_hash, 0xB15E2839u},
    {"mul5_hash", mul5_hash, 0x9679ACC4u},
    {"mul33_hash", mul33_hash, 0xAF6D10E6u},
    {"jenkins_hash_1", jenkins_hash_1, 0x3430B5B1u},
    {"jenkins_hash_2", jenkins_hash_2, 0x9D5850C6u},
    {"jenkins_hash_3", jenkins_hash_3, 0x14C80624u},
    {"jenkins_hash_4", jenkins_hash_4, 0x715C2DC6u},
    {"jenkins_hash_5", jenkins_hash_5, 0xC28B6AADu},
    {"jenkins_hash_6", jenkins_hash_6, 0xEA9C32B8u},
    {"jenkins_hash_7", jenkins_hash_7, 0x3E65994Cu},
    {"jenkins_hash_8", jenkins_hash_8, 0x051CEBF2u},
    {"jenkins_hash_9", jenkins_hash_9, 0xD3557D67u},
    {"jenkins_hash_10", jenkins_hash_10, 0xA86CB8C2u},
    {"jenkins_hash_11", jenkins_hash_11, 0x18EF3550u},
    {"crc32_hash", crc32_hash, 0x5C7DDD1Fu},
    {"table_hash", table_hash, 0x4822A168u},
    {"md5_hash", md5_hash, 0xEF359FC0u},
    {"sha1_hash", sha1_hash, 0xE3B5663Eu},
};

// data's size bytes under fn, once their length fits fn's.
uint32_t hash_of(HashFn fn, const void* data, std::size_t size) {
  // Checked before the narrowing cast: a size of 2^32 would otherwise become length 0 and hash
  // like an empty key.
  if (size > UINT32_MAX) throw std::invalid_argument("key longer than a 32-bit length holds (2^32 - 1 bytes)");
  return fn(static_cast<const unsigned char*>(data), static_cast<uint32_t>(size));
}

}  // namespace

uint32_t HashEntry::hash(std::span<const std::byte> key) const { return hash_of(fn, key.data(), key.size()); }
uint32_t HashEntry::hash(std::span<const unsigned char> key) const { return hash_of(fn, key.data(), key.size()); }
uint32_t HashEntry::hash(std::string_view key) const { return hash_of(fn, key.data(), key.size()); }

std::span<const HashEntry> hash_registry() { return REGISTRY; }

// Linear scan with an exact, case-sensitive match; the pointer refers to static storage and stays
// valid for the whole program.
const HashEntry* find_hash(std::string_view name) {
  for (const HashEntry& e : REGISTRY)
    if (e.name == name) return &e;
  return nullptr;
}

uint32_t verification_value(HashFn fn) {
  std::array<unsigned char, 256> key{};
  std::array<unsigned char, 1024> buf{};
  for (uint32_t i = 0; i < 256; ++i) key[i] = static_cast<unsigned char>(i);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t h = fn(key.data(), i);
    // Shifting puts the low byte first whatever the host's byte order, so the value is the same on
    // each platform: for i = 2, h = 0x11223344 fills buf[8..11] with 44 33 22 11.
    for (uint32_t b = 0; b < 4; ++b) buf[4 * i + b] = static_cast<unsigned char>(h >> (8 * b));
  }
  return fn(buf.data(), static_cast<uint32_t>(buf.size()));
}

}  // namespace filter_bench
