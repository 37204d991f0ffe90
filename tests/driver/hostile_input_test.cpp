// Inputs a user's own key files and folders bring: filter_bench run as a
// process in a folder of its own, checked by its whole console text and the
// files it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/key_parser.h"

namespace {

std::string key_text(int first) {
  std::string s;
  for (int b = 0; b < 13; ++b) s += std::to_string((first + b) % 256) + (b == 12 ? "\n" : " ");
  return s;
}

// A number cut by a piece boundary that completes the last key the buffer
// holds: nothing after it may be stored, wherever the cut lies.
TEST(KeyParserCapacity, NumberCutAtThePieceBoundaryStoresNothingPastCapacity) {
  const std::string text = key_text(100) + key_text(200) + key_text(50);
  for (uint32_t capacity : {1u, 2u}) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      // One spare slot past capacity, filled with a marker that must survive.
      std::vector<Key> out(capacity + 1);
      std::memset(out[capacity].bytes, 0xA5, KEY_LEN);
      KeyParser parser(out.data(), capacity);
      const auto* data = reinterpret_cast<const unsigned char*>(text.data());
      parser.feed(data, cut);
      parser.feed(data + cut, text.size() - cut);
      parser.finish();
      EXPECT_EQ(parser.count(), capacity) << "capacity " << capacity << ", cut at " << cut;
      EXPECT_TRUE(parser.stopped()) << "capacity " << capacity << ", cut at " << cut;
      for (uint32_t b = 0; b < KEY_LEN; ++b)
        ASSERT_EQ(out[capacity].bytes[b], 0xA5) << "capacity " << capacity << ", cut at " << cut;
    }
  }
}

}  // namespace
