// filter_scale with one filter more: k bits in one 64-bit word, the word
// and the bits from one XXH3-64 of the key.
#include <xxhash.h>

#include <optional>
#include <string>

#include "filters/filter_memory.h"
#include "scale/fp_models.h"
#include "scale/user_filter.h"

namespace scale = filter_bench::scale;

class WordXxh3 {
 public:
  static constexpr const char* NAME = "word_xxh3";
  static constexpr scale::FloorHash FLOOR_HASH = scale::FloorHash::xxh3;

  // onemem's word count, m / 64 + 1, so that onemem's model is this one's.
  static uint64_t bytes_for(uint32_t m, uint32_t) { return (uint64_t{m} / 64 + 1) * 8; }
  static std::optional<std::string> cannot_build(uint32_t, uint32_t, uint32_t k) {
    if (k > 64) return "needs k <= 64";
    return std::nullopt;
  }
  WordXxh3(uint32_t m, uint32_t, uint32_t k)
      : words_(uint64_t{m} / 64 + 1), k_(k), array_(filter_bench::make_word_array(words_)) {}

  void insert(const unsigned char* key) {
    const uint64_t h = XXH3_64bits(key, filter_bench::KEY_LEN);
    array_[word(h)] |= bits(h);
  }
  bool query(const unsigned char* key) const {
    const uint64_t h = XXH3_64bits(key, filter_bench::KEY_LEN), want = bits(h);
    return (array_[word(h)] & want) == want;
  }
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers) const {
    uint32_t ones = 0;
    for (uint32_t i = 0; i < count; ++i) ones += answers[i] = query(keys + i * filter_bench::KEY_LEN);
    return ones;
  }
  uint64_t bytes() const { return words_ * 8; }
  const void* array() const { return array_.get(); }
  bool huge_pages() const { return array_.get_deleter().huge_pages; }

 private:
  // The word from the hash's high bits (multiply-shift); the bits six at a
  // time from a mix of it (splitmix64's finalizer), mixed again every ten.
  uint64_t word(uint64_t h) const { return static_cast<uint64_t>((static_cast<unsigned __int128>(h) * words_) >> 64); }
  static uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  uint64_t bits(uint64_t h) const {
    uint64_t out = 0, state = mix(h), source = state;
    for (uint32_t i = 0; i < k_; ++i) {
      if (i > 0 && i % 10 == 0) source = state = mix(state);
      out |= uint64_t{1} << (source & 63);
      source >>= 6;
    }
    return out;
  }

  uint64_t words_;
  uint32_t k_;
  filter_bench::FilterArray<uint64_t> array_;
};

int main(int argc, char** argv) {
  const scale::Variant rows[] = {scale::user_row<WordXxh3>(
      {.help = "k bits in one 64-bit word, one XXH3-64 (default k 6)", .default_k = 6, .fp_model = &scale::onemem_rate})};
  return scale::filter_scale_main(argc, argv, rows);
}
