/*
 * Writes key files to a temporary directory, loads them with load_key_set and checks the return
 * value, the text on standard output and the slots of the global key_set. The tests go through
 * load(), which captures the output around the call. key_set is shared between tests, so slots are
 * read only after a load in the same test.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/key_set.h"
#include "tests/driver/console_text.h"
#include "tests/support/run_process.h"

namespace filter_bench {

namespace {

using test_support::TempDir;
using test_support::write_file;

// The numbers run on from key to key modulo 256: key 0 is 0 to 12, key 1 starts at 13, key 19
// passes 255 and continues from 0.
std::string keys_text(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    for (uint32_t b = 0; b < KEY_LEN; ++b) s += std::to_string((i * KEY_LEN + b) % 256) + (b + 1 == KEY_LEN ? "\n" : " ");
  }
  return s;
}

struct Loaded {
  int result;
  std::string out;
};

Loaded load(const std::string& path) {
  testing::internal::CaptureStdout();
  const int result = load_key_set(path.c_str());
  return {result, testing::internal::GetCapturedStdout()};
}

using console_text::START;

TEST(LoadKeySet, ProgressTextEveryThousandKeys) {
  TempDir dir;
  struct Case { int keys; std::string progress; };
  const Case cases[] = {{999, ""}, {1000, "\r0.01%"}, {2500, "\r0.01%\r0.03%"}};
  for (const Case& c : cases) {
    write_file(dir / "k", keys_text(c.keys));
    const Loaded got = load(dir / "k");
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.out, START + c.progress) << c.keys << " keys";
  }
}

TEST(LoadKeySet, FillsSlotsInFileOrderAndZeroesTheRest) {
  TempDir dir;
  write_file(dir / "k", "0 1 2 3 4 5 6 7 8 9 10 11 12\n256 300 -1 0 0 0 0 0 0 0 0 0 7\n5 5");
  ASSERT_EQ(load(dir / "k").result, 1);
  ASSERT_NE(key_set, nullptr);
  for (uint32_t b = 0; b < KEY_LEN; ++b) EXPECT_EQ(key_set[0].bytes[b], b);
  // Each number keeps its low byte: 256 gives 0, 300 gives 300 - 256 = 44, -1 gives 255.
  const unsigned char second[KEY_LEN] = {0, 44, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  for (uint32_t b = 0; b < KEY_LEN; ++b) EXPECT_EQ(key_set[1].bytes[b], second[b]);
  // The last line has two of 13 numbers, an incomplete key, so slot 2 must stay zero.
  for (uint32_t slot : {2u, 3u, MAX_KEYS - 1}) {
    for (uint32_t b = 0; b < KEY_LEN; ++b) ASSERT_EQ(key_set[slot].bytes[b], 0) << "slot " << slot;
  }
}

TEST(LoadKeySet, UnopenablePathsReturnZero) {
  TempDir dir;
  for (const std::string& path : {dir / "missing", dir.path()}) {
    const Loaded got = load(path);
    EXPECT_EQ(got.result, 0) << path;
    EXPECT_EQ(got.out, "open file " + path + " failed!\n");
  }
}

TEST(LoadKeySet, BadTokenEndsTheLoadWithTheKeysSoFar) {
  TempDir dir;
  write_file(dir / "k", keys_text(1) + "1 2 3 4 5 6 7 8 9 10 11 12 13abc " + keys_text(1));
  const Loaded got = load(dir / "k");
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(key_set[1].bytes[12], 13);
  // Had the load gone on, the second keys_text(1) would have put 12 here.
  EXPECT_EQ(key_set[2].bytes[12], 0) << "nothing after the bad token is read";
}

}  // namespace

}  // namespace filter_bench
