// KeyParser against the plain reference tokenizer of the number rules:
// random and hostile texts, fed in pieces of every kind of size, must give
// the same keys, the same stop, the same callbacks and leave the slots past
// the last key as they were.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "driver/key_parser.h"
#include "tests/driver/reference_tokenizer.h"

namespace filter_bench {

namespace {

using reference_tokenizer::Bytes;

struct Result {
  std::vector<Bytes> slots;  // every slot of the output, stored or not
  uint32_t count = 0;
  bool stopped = false;
  std::vector<uint32_t> calls;
  bool operator==(const Result&) const = default;
};

// The reference's keys in capacity slots, with a call per key.
Result reference(const std::string& text, uint32_t capacity) {
  const auto want =
      reference_tokenizer::tokenize(reinterpret_cast<const unsigned char*>(text.data()), text.size(), capacity);
  Result r;
  r.slots.assign(capacity, Bytes{});
  std::copy(want.keys.begin(), want.keys.end(), r.slots.begin());
  r.count = static_cast<uint32_t>(want.keys.size());
  for (uint32_t c = 1; c <= r.count; ++c) r.calls.push_back(c);
  r.stopped = want.stopped;
  return r;
}

std::vector<uint32_t>* calls_seen = nullptr;

Result parse(const std::string& text, uint32_t capacity, const std::vector<std::size_t>& pieces,
             key_scan::Mode mode) {
  std::vector<Key> out(capacity);
  std::vector<uint32_t> calls;
  calls_seen = &calls;
  KeyParser parser(out.data(), capacity, [](uint32_t count) { calls_seen->push_back(count); }, mode);
  std::size_t at = 0;
  for (std::size_t k = 0; at < text.size(); ++k) {
    const std::size_t size = std::min(pieces[k % pieces.size()], text.size() - at);
    parser.feed(reinterpret_cast<const unsigned char*>(text.data() + at), size);
    at += size;
  }
  parser.finish();
  Result r;
  for (const Key& key : out) {
    Bytes b;
    std::copy(key.bytes, key.bytes + KEY_LEN, b.begin());
    r.slots.push_back(b);
  }
  r.count = parser.count();
  r.stopped = parser.stopped();
  r.calls = calls;
  return r;
}

std::string printable(const std::string& text) {
  std::string s;
  for (const char c : text.substr(0, 300)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      s += c;
    } else {
      static const char* hex = "0123456789ABCDEF";
      s += std::string("\\x") + hex[u >> 4] + hex[u & 15];
    }
  }
  return text.size() > 300 ? s + "..." : s;
}

// Piece sizes: byte by byte, small and odd, around the chunk scanner's 16
// bytes, and the whole text at once.
std::vector<std::vector<std::size_t>> piece_plans(std::mt19937& rng) {
  std::vector<std::vector<std::size_t>> plans = {{1}, {2}, {7}, {15, 16, 17, 31, 32, 33}, {100}, {1u << 20}};
  std::vector<std::size_t> random;
  for (int i = 0; i < 20; ++i) random.push_back(std::uniform_int_distribution<std::size_t>(1, 300)(rng));
  plans.push_back(random);
  return plans;
}

// Every parse mode this processor runs.
std::vector<key_scan::Mode> modes() {
  std::vector<key_scan::Mode> list;
  for (const auto mode : {key_scan::Mode::Tokens, key_scan::Mode::Ssse3, key_scan::Mode::Avx})
    if (key_scan::runs(mode)) list.push_back(mode);
  return list;
}

void expect_same(const std::string& text, uint32_t capacity, std::mt19937& rng, const char* what) {
  const Result want = reference(text, capacity);
  for (const auto mode : modes()) {
    for (const auto& plan : piece_plans(rng)) {
      const Result got = parse(text, capacity, plan, mode);
      const auto where = [&] {
        return std::string(what) + ", mode " + key_scan::name(mode) + ", pieces of " + std::to_string(plan[0]) +
               ": " + printable(text);
      };
      ASSERT_EQ(got.count, want.count) << where();
      ASSERT_EQ(got.stopped, want.stopped) << where();
      ASSERT_EQ(got.calls, want.calls) << where();
      ASSERT_TRUE(got.slots == want.slots) << where();
    }
  }
}

const char SPACES[] = {' ', '\t', '\n', '\v', '\f', '\r'};

// A line of KEY_LEN byte values as make_keys writes it.
std::string plain_line(std::mt19937& rng) {
  std::string s;
  for (uint32_t i = 0; i < KEY_LEN; ++i) {
    if (i > 0) s += ' ';
    s += std::to_string(rng() % 256);
  }
  return s + "\n";
}

// One token of a random text: mostly numbers the fast path takes, and now
// and then every other kind the rules know.
std::string random_token(std::mt19937& rng) {
  const uint32_t kind = rng() % 100;
  if (kind < 60) return std::to_string(rng() % 256);
  if (kind < 66) return std::string(rng() % 4, '0') + std::to_string(rng() % 1000);  // leading zeros
  if (kind < 72) return std::to_string(rng() % 100000000);                          // 4 to 8 digits
  if (kind < 76) return std::string(rng() % 2 ? "-" : "+") + std::to_string(rng() % 300);
  if (kind < 80) {
    static const char* const EDGES[] = {"2147483647", "-2147483648", "2147483648", "-2147483649", "4294967296",
                                        "-0",         "+0",          "00000000000000000000000012",
                                        "99999999999999999999"};
    return EDGES[rng() % 9];
  }
  if (kind < 84) return std::to_string(rng() % 100) + "-" + std::to_string(rng() % 100);  // "11-12"
  if (kind < 86) {
    static const char* const BAD[] = {"abc", "12abc", "-", "+", "+-1", "1.5", "0x10", "\xC3\xA9", "#"};
    return BAD[rng() % 9];
  }
  if (kind < 87) return std::string(1, '\0');
  return std::to_string(rng() % 256);
}

std::string random_separator(std::mt19937& rng) {
  std::string s(1, SPACES[rng() % 6]);
  while (rng() % 4 == 0) s += SPACES[rng() % 6];
  return s;
}

TEST(KeyParserDifferential, RandomTexts) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 400; ++trial) {
    std::string text;
    // A run of plain lines, so that the fast path has whole windows, then
    // random tokens, then more plain lines.
    const uint32_t lines = rng() % 12;
    for (uint32_t i = 0; i < lines; ++i) text += plain_line(rng);
    const uint32_t tokens = rng() % 200;
    for (uint32_t i = 0; i < tokens; ++i) text += random_token(rng) + random_separator(rng);
    for (uint32_t i = 0; i < rng() % 6; ++i) text += plain_line(rng);
    if (rng() % 3 == 0 && !text.empty()) text.pop_back();  // no final line end
    const uint32_t capacity = rng() % 4 == 0 ? static_cast<uint32_t>(rng() % 20) : 1000;
    expect_same(text, capacity, rng, "random text");
  }
}

TEST(KeyParserDifferential, EveryKindOfWhiteSpaceBetweenEveryNumber) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    std::string text;
    for (uint32_t i = 0; i < KEY_LEN * 12; ++i) text += std::to_string(rng() % 256) + random_separator(rng);
    expect_same(text, 1000, rng, "white space");
  }
}

// A bad token, a sign or an out-of-range number in place of each number of
// six plain lines: the stop falls inside a group at every position.
TEST(KeyParserDifferential, BadTokenAtEveryPosition) {
  std::mt19937 rng(99);
  std::vector<std::string> numbers;
  for (uint32_t i = 0; i < KEY_LEN * 6; ++i) numbers.push_back(std::to_string(rng() % 256));
  for (std::size_t at = 0; at < numbers.size(); ++at) {
    for (const std::string bad : {"x", "-", "+", "2147483648", "-2147483649", "12abc", "7-8", "0009", "00001", "\x01"}) {
      std::string text;
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += i == at ? bad : numbers[i];
        text += i % KEY_LEN == KEY_LEN - 1 ? "\n" : " ";
      }
      expect_same(text, 1000, rng, "bad token");
    }
  }
}

// Texts cut at every byte: a file that ends inside a number, a sign, white
// space or a group.
TEST(KeyParserDifferential, EndsAtEveryByte) {
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 4; ++i) text += plain_line(rng);
  text += "-17 +3 0012 2147483647 -2147483648 ";
  for (int i = 0; i < 3; ++i) text += plain_line(rng);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) expect_same(text.substr(0, cut), 1000, rng, "cut text");
}

// Capacity reached anywhere: in the middle of a chunk, at its end, with
// bad tokens right after the last key.
TEST(KeyParserDifferential, CapacityAnywhere) {
  std::mt19937 rng(31);
  std::string text;
  for (int i = 0; i < 30; ++i) text += plain_line(rng);
  text += "bad";
  for (uint32_t capacity = 0; capacity <= 31; ++capacity) expect_same(text, capacity, rng, "capacity");
}

// Texts longer than the scanner's stage (4 KiB of text per call), with a
// stray token, a long number or the capacity now and then deep inside.
TEST(KeyParserDifferential, LongRunsAcrossStages) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 40; ++trial) {
    std::string text;
    const uint32_t lines = 100 + rng() % 400;
    for (uint32_t i = 0; i < lines; ++i) {
      text += plain_line(rng);
      if (rng() % 150 == 0) text += random_token(rng) + " ";
    }
    const uint32_t capacity = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % lines) : lines + 10;
    expect_same(text, capacity, rng, "long text");
  }
}

}  // namespace

}  // namespace filter_bench
