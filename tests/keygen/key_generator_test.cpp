/*
 * Checks the flow-key generator in three ways: byte by byte against a plain second implementation,
 * for repeats within one seed, and against fixed output text. A key depends only on its seed and
 * index, so the reference can rebuild any key without generating the ones before it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace {

// The generator written out step by step, as the weights read: the inline
// form (one mixed seed, table lookups) must give the same bytes.
keygen::FlowKey reference_key(uint64_t seed, uint64_t index) {
  using namespace filter_bench::keygen::detail;
  keygen::FlowKey key{};
  const uint64_t addresses = permute(index, splitmix64(seed));
  for (int b = 0; b < 8; ++b) key[b] = static_cast<unsigned char>(addresses >> (56 - 8 * b));
  const uint64_t r1 = splitmix64(seed ^ splitmix64(index));
  const uint64_t r2 = splitmix64(r1);
  // Walks the weights as consecutive bands of 0..999, taking each weight off the roll until it
  // falls inside one. A roll past their sum gets a port in 1024..65535, drawn from r2 above its
  // low ten bits.
  const auto service = [r2](const auto& services) {
    uint32_t roll = static_cast<uint32_t>(r2 % 1000);
    for (const Service& s : services) {
      if (roll < s.weight) return s.port;
      roll -= s.weight;
    }
    return static_cast<uint16_t>(1024 + (r2 >> 10) % (65536 - 1024));
  };
  const uint32_t roll = static_cast<uint32_t>(r1 % 1000);
  // Stays within 32768..60999.
  const auto ephemeral = static_cast<uint16_t>(32768 + (r1 >> 16) % 28232);
  uint16_t src = 0, dst = 0;
  uint8_t protocol = 0;
  // Bands of 70%, 26%, 3% and 1%. A roll of 965 gives protocol 1, which puts 8 or 0 in the source
  // field and leaves the destination zero; the last band leaves both zero.
  if (roll < 700) {
    protocol = 6, src = ephemeral, dst = service(TCP_SERVICES);
  } else if (roll < 960) {
    protocol = 17, src = ephemeral, dst = service(UDP_SERVICES);
  } else if (roll < 990) {
    protocol = 1, src = (r2 & 1) ? 8 : 0;
  } else {
    protocol = (r2 & 1) ? 47 : 50;
  }
  // High byte first: port 443 is stored as 1, 187.
  key[8] = static_cast<unsigned char>(src >> 8), key[9] = static_cast<unsigned char>(src);
  key[10] = static_cast<unsigned char>(dst >> 8), key[11] = static_cast<unsigned char>(dst);
  key[12] = protocol;
  return key;
}

TEST(KeyGenerator, MatchesTheWeightsKeyByKey) {
  for (const uint64_t seed : {keygen::DEFAULT_SEED, uint64_t{0}, ~uint64_t{0}}) {
    const keygen::FlowKeys keys(seed);
    uint32_t other_services = 0;
    for (uint64_t index = 0; index < 200000; ++index) {
      const keygen::FlowKey key = keys(index);
      ASSERT_EQ(key, reference_key(seed, index)) << "seed " << seed << " index " << index;
      ASSERT_EQ(key, keygen::flow_key(seed, index));
      // Leaves out the listed services at or above 1024, so what remains is the fallback ports:
      // about 28000 of 200000 keys.
      other_services += key[12] == 6 && (key[10] << 8 | key[11]) >= 1024 && (key[10] << 8 | key[11]) != 8080 &&
                        (key[10] << 8 | key[11]) != 3306 && (key[10] << 8 | key[11]) != 5222;
    }
    // The rolls past the TCP weights (200 of 1000) go to other services.
    EXPECT_NEAR(other_services / 200000.0, 0.7 * 0.2, 0.01);
  }
}

TEST(KeyGenerator, KeysOfOneSeedAreDistinct) {
  const keygen::FlowKeys keys(keygen::DEFAULT_SEED);
  std::set<std::string> seen;
  for (uint64_t index = 0; index < 100000; ++index) {
    const keygen::FlowKey key = keys(index);
    // Built from a range, not a C string, so zero bytes inside a key count.
    seen.emplace(key.begin(), key.end());
  }
  EXPECT_EQ(seen.size(), 100000u);
}

// The key file's first lines, as make_keys has always written them: the
// figures of earlier jobs were measured on these keys.
TEST(KeyGenerator, WritesTheKeyFileOfEarlierJobs) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(keygen::write_keys(out, keygen::DEFAULT_SEED, 3));
  // The stream stands at its end after writing; reading must start from the top.
  std::rewind(out);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  std::fclose(out);
  EXPECT_EQ(text,
            "20 72 148 208 247 93 152 19 137 24 1 187 6\n"
            "57 243 235 246 177 13 159 164 192 78 51 205 6\n"
            "196 126 9 90 110 121 30 200 191 40 1 187 6\n");
}

}  // namespace
