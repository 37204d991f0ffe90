/*
 * Runs KeyParser over fixed texts and compares the keys and the stop flag with values written out
 * by hand. The table test feeds each text in pieces of several sizes, since the result must not
 * depend on where the input is split. A second test fills the output to its capacity and checks
 * the callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/key_parser.h"

namespace filter_bench {

namespace {

struct Parsed {
  std::vector<std::vector<int>> keys;
  bool stopped;
};

// Ignores what feed returns and goes on feeding after a stop, so the tables also show that nothing
// is stored from then on. piece must not be 0, or the loop would never advance.
Parsed parse_pieces(const std::string& text, std::size_t piece, uint32_t capacity = 16) {
  std::vector<Key> out(capacity);
  KeyParser parser(out.data(), capacity);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t size = std::min(piece, text.size() - at);
    parser.feed(reinterpret_cast<const unsigned char*>(text.data() + at), size);
  }
  // A number at the very end of the text could still go on in a next piece; finish settles it, so
  // it must come before count and stopped are read.
  parser.finish();
  Parsed result{{}, parser.stopped()};
  for (uint32_t i = 0; i < parser.count(); ++i)
    result.keys.emplace_back(out[i].bytes, out[i].bytes + KEY_LEN);
  return result;
}

std::vector<int> seq(int first) {
  std::vector<int> v;
  for (int i = 0; i < static_cast<int>(KEY_LEN); ++i) v.push_back(first + i);
  return v;
}
// Leaves a separator after the last number too, so that texts can be joined: seq(0) and seq(20) do
// not run together as "1220".
std::string text_of(const std::vector<int>& v, const char* sep = " ") {
  std::string s;
  for (int x : v) s += std::to_string(x) + sep;
  return s;
}

struct Case {
  const char* what;
  std::string text;
  std::vector<std::vector<int>> keys;
  bool stopped;  // stopped at a bad token rather than at the end
};

TEST(KeyParser, NumberRulesOfFormattedReads) {
  const std::vector<int> k0 = seq(0);
  // Each byte keeps the value modulo 256: 256 gives 0, 300 gives 44 and -1 gives 255.
  std::vector<int> wrapped = {0, 44, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Case cases[] = {
      {"one key, leading zero byte kept", "0 1 2 3 4 5 6 7 8 9 10 11 12\n", {k0}, false},
      {"low 8 bits: 256, 300, -1", "256 300 -1 1 2 3 4 5 6 7 8 9 10", {wrapped}, false},
      {"27 integers: last group ignored", text_of(seq(0)) + text_of(seq(20)) + "99", {k0, seq(20)}, false},
      {"any white space, no final line end", "0\t1\r\n2\v3\f4  5\n\n6 7 8 9 10 11 12", {k0}, false},
      {"explicit plus, leading zeros, -0", "+0 001 +2 3 4 5 6 7 8 9 10 11 0012 -0", {k0}, false},
      {"32-bit extremes", "2147483647 -2147483648 2 3 4 5 6 7 8 9 10 11 12",
       {{255, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, false},
      {"2147483648 stops, never wraps", text_of(seq(0)) + "1 2147483648 3", {k0}, true},
      {"-2147483649 stops", text_of(seq(0)) + "-2147483649", {k0}, true},
      {"400 digits stop", text_of(seq(0)) + std::string(400, '9'), {k0}, true},
      {"12abc yields 12, then stops", "0 1 2 3 4 5 6 7 8 9 10 11 12abc 1 2 3 4 5 6 7 8 9 10 11 12", {k0}, true},
      {"12-3 is two numbers", "0 1 2 3 4 5 6 7 8 9 10 11-12", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 244}}, false},
      {"lone sign stops", text_of(seq(0)) + "- 5", {k0}, true},
      {"sign at the end stops", text_of(seq(0)) + "+", {k0}, true},
      {"NUL byte stops", text_of(seq(0)) + std::string("1\0 2", 4), {k0}, true},
      {"empty input", "", {}, false},
      {"only white space", " \n\t\r\n ", {}, false},
  };
  for (const Case& c : cases) {
    // Pieces of 1 split every longer number and part a sign from its digits; 1 << 20 hands over
    // each text whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
      const Parsed p = parse_pieces(c.text, piece);
      EXPECT_EQ(p.keys, c.keys) << c.what << " (pieces of " << piece << ")";
      EXPECT_EQ(p.stopped, c.stopped) << c.what << " (pieces of " << piece << ")";
    }
  }
}

TEST(KeyParser, StopsAtCapacityAndReportsEachKey) {
  // Static, so that the lambda can use it without a capture; cleared because it would keep its
  // values if the test ran again in one process.
  static std::vector<uint32_t> seen;
  seen.clear();
  std::vector<Key> out(2);
  KeyParser parser(out.data(), 2, [](uint32_t count) { seen.push_back(count); });
  const std::string text = text_of(seq(0)) + text_of(seq(1)) + text_of(seq(2));
  // Three keys of text for two slots: feed reports false, and the callback got the running count
  // after each stored key, 1 and then 2.
  EXPECT_FALSE(parser.feed(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  EXPECT_EQ(parser.count(), 2u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

}  // namespace

}  // namespace filter_bench
