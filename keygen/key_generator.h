// Synthetic key sets for the benchmark: each key is the 13 bytes of an IPv4
// flow 5-tuple (source address, destination address, source port,
// destination port, protocol; network byte order). Keys of one seed are
// pairwise distinct and identical on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "core/key_len.h"

namespace filter_bench::keygen {

using FlowKey = std::array<unsigned char, filter_bench::KEY_LEN>;

inline constexpr uint64_t DEFAULT_SEED = 0x5EED0F10A7B17E5ull;

namespace detail {

constexpr uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// An invertible mix of 64 bits: xor-shifts and odd multipliers are
// bijections, so distinct inputs stay distinct.
constexpr uint64_t permute(uint64_t x, uint64_t mixed_seed) {
  x ^= mixed_seed;
  x = (x ^ (x >> 31)) * 0x7FB5D329728EA185ull;
  x = (x ^ (x >> 27)) * 0x81DADEF4BC2DD44Dull;
  return x ^ (x >> 33);
}

// Destination services of a plausible trace, with weights out of 1000; the
// rolls the weights leave go to any other service.
struct Service {
  uint16_t port;
  uint16_t weight;
};
inline constexpr Service TCP_SERVICES[] = {{443, 420}, {80, 230}, {22, 40}, {25, 25}, {8080, 35},
                                           {3306, 15}, {993, 15}, {5222, 10}, {21, 10}};
inline constexpr Service UDP_SERVICES[] = {{53, 450}, {443, 200}, {123, 60}, {500, 20}, {1900, 20},
                                           {5353, 30}, {67, 20}};

// The service of each roll 0..999; 0 where the roll falls past the weights.
struct ServiceTable {
  uint16_t port[1000] = {};
};

template <std::size_t N>
constexpr ServiceTable service_table(const Service (&services)[N]) {
  ServiceTable t;
  uint32_t roll = 0;
  for (const Service& s : services)
    for (uint32_t i = 0; i < s.weight; ++i) t.port[roll++] = s.port;
  return t;
}

inline constexpr ServiceTable TCP_TABLE = service_table(TCP_SERVICES);
inline constexpr ServiceTable UDP_TABLE = service_table(UDP_SERVICES);

constexpr uint16_t pick_service(const ServiceTable& table, uint64_t r) {
  const uint16_t port = table.port[r % 1000];
  return port != 0 ? port : static_cast<uint16_t>(1024 + (r >> 10) % (65536 - 1024));
}

inline void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

}  // namespace detail

// The keys of one seed: keys(index) is flow_key(seed, index), with the
// seed's mixing done once.
class FlowKeys {
 public:
  constexpr explicit FlowKeys(uint64_t seed) : seed_(seed), mixed_seed_(detail::splitmix64(seed)) {}

  uint64_t seed() const { return seed_; }

  FlowKey operator()(uint64_t index) const {
    using namespace detail;
    FlowKey key{};
    const uint64_t addresses = permute(index, mixed_seed_);
    for (int b = 0; b < 8; ++b) key[b] = static_cast<unsigned char>(addresses >> (56 - 8 * b));

    const uint64_t r1 = splitmix64(seed_ ^ splitmix64(index));
    const uint64_t r2 = splitmix64(r1);
    const uint32_t proto_roll = static_cast<uint32_t>(r1 % 1000);
    const uint16_t ephemeral = static_cast<uint16_t>(32768 + (r1 >> 16) % 28232);
    uint8_t protocol;
    uint16_t src_port, dst_port;
    if (proto_roll < 700) {  // TCP
      protocol = 6;
      src_port = ephemeral;
      dst_port = pick_service(TCP_TABLE, r2);
    } else if (proto_roll < 960) {  // UDP
      protocol = 17;
      src_port = ephemeral;
      dst_port = pick_service(UDP_TABLE, r2);
    } else if (proto_roll < 990) {  // ICMP: type and code in place of the ports
      protocol = 1;
      src_port = (r2 & 1) ? 8 : 0;
      dst_port = 0;
    } else {  // GRE and ESP carry no ports
      protocol = (r2 & 1) ? 47 : 50;
      src_port = 0;
      dst_port = 0;
    }
    put16(key.data() + 8, src_port);
    put16(key.data() + 10, dst_port);
    key[12] = protocol;
    return key;
  }

 private:
  uint64_t seed_;
  uint64_t mixed_seed_;
};

// The index-th key of the set drawn with seed. Distinct indices give
// distinct keys: the two addresses are a bijection of the index.
inline FlowKey flow_key(uint64_t seed, uint64_t index) { return FlowKeys(seed)(index); }

// Writes count keys, one per line as 13 decimal byte values separated by
// single blanks. Returns false on a write error.
bool write_keys(std::FILE* out, uint64_t seed, uint64_t count);

}  // namespace filter_bench::keygen
