#include "keygen/key_generator.h"

#include <vector>

namespace keygen {
namespace {

constexpr uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// An invertible mix of 64 bits: xor-shifts and odd multipliers are
// bijections, so distinct inputs stay distinct.
constexpr uint64_t permute(uint64_t x, uint64_t seed) {
  x ^= seed;
  x = (x ^ (x >> 31)) * 0x7FB5D329728EA185ull;
  x = (x ^ (x >> 27)) * 0x81DADEF4BC2DD44Dull;
  return x ^ (x >> 33);
}

// Destination services of a plausible trace, with weights out of 1000.
struct Service {
  uint16_t port;
  uint16_t weight;
};
constexpr Service TCP_SERVICES[] = {{443, 420}, {80, 230}, {22, 40}, {25, 25}, {8080, 35},
                                    {3306, 15}, {993, 15}, {5222, 10}, {21, 10}};
constexpr Service UDP_SERVICES[] = {{53, 450}, {443, 200}, {123, 60}, {500, 20}, {1900, 20},
                                    {5353, 30}, {67, 20}};

uint16_t pick_service(const Service* services, std::size_t count, uint64_t r) {
  uint32_t roll = static_cast<uint32_t>(r % 1000);
  for (std::size_t i = 0; i < count; ++i) {
    if (roll < services[i].weight) return services[i].port;
    roll -= services[i].weight;
  }
  return static_cast<uint16_t>(1024 + (r >> 10) % (65536 - 1024));  // any other service
}

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace

FlowKey flow_key(uint64_t seed, uint64_t index) {
  FlowKey key{};
  const uint64_t addresses = permute(index, splitmix64(seed));
  put32(key.data(), static_cast<uint32_t>(addresses >> 32));
  put32(key.data() + 4, static_cast<uint32_t>(addresses));

  const uint64_t r1 = splitmix64(seed ^ splitmix64(index));
  const uint64_t r2 = splitmix64(r1);
  const uint32_t proto_roll = static_cast<uint32_t>(r1 % 1000);
  const uint16_t ephemeral = static_cast<uint16_t>(32768 + (r1 >> 16) % 28232);
  uint8_t protocol;
  uint16_t src_port, dst_port;
  if (proto_roll < 700) {  // TCP
    protocol = 6;
    src_port = ephemeral;
    dst_port = pick_service(TCP_SERVICES, std::size(TCP_SERVICES), r2);
  } else if (proto_roll < 960) {  // UDP
    protocol = 17;
    src_port = ephemeral;
    dst_port = pick_service(UDP_SERVICES, std::size(UDP_SERVICES), r2);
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

bool write_keys(std::FILE* out, uint64_t seed, uint64_t count) {
  constexpr std::size_t LINE_MAX_BYTES = filter_bench::KEY_LEN * 4;
  constexpr uint64_t BATCH = 16384;
  std::vector<char> buffer(BATCH * LINE_MAX_BYTES);
  for (uint64_t start = 0; start < count; start += BATCH) {
    char* p = buffer.data();
    const uint64_t end = start + BATCH < count ? start + BATCH : count;
    for (uint64_t i = start; i < end; ++i) {
      const FlowKey key = flow_key(seed, i);
      for (std::size_t b = 0; b < key.size(); ++b) {
        const unsigned v = key[b];
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
        *p++ = b + 1 < key.size() ? ' ' : '\n';
      }
    }
    const std::size_t size = static_cast<std::size_t>(p - buffer.data());
    if (std::fwrite(buffer.data(), 1, size, out) != size) return false;
  }
  return true;
}

}  // namespace keygen
