// A filter_scale of another project, built in the tree: the first argument
// picks its extra rows ("one": one_bit; "taken": a row named bf), the rest
// goes to filter_scale_main.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scale/user_filter.h"

namespace {

// One bit per key in m bits.
template <const char* Name>
class OneBit {
 public:
  static constexpr const char* NAME = Name;
  static uint64_t bytes_for(uint32_t m, uint32_t) { return (uint64_t{m} + 7) / 8; }
  OneBit(uint32_t m, uint32_t, uint32_t) : m_(m), bits_(bytes_for(m, 0)) {}
  void insert(const unsigned char* key) { bits_[bit(key) / 8] |= static_cast<uint8_t>(1u << (bit(key) % 8)); }
  bool query(const unsigned char* key) const { return (bits_[bit(key) / 8] >> (bit(key) % 8)) & 1u; }
  uint64_t bytes() const { return bits_.size(); }

 private:
  uint64_t bit(const unsigned char* key) const {
    uint64_t h = 14695981039346656037ull;
    for (uint32_t i = 0; i < filter_bench::KEY_LEN; ++i) h = (h ^ key[i]) * 1099511628211ull;
    return h % m_;
  }
  uint32_t m_;
  std::vector<uint8_t> bits_;
};

constexpr char ONE_BIT[] = "one_bit";
constexpr char BF[] = "bf";

}  // namespace

int main(int argc, char** argv) {
  namespace scale = filter_bench::scale;
  if (argc < 2) return 2;
  const std::string rows = argv[1];
  argv[1] = argv[0];
  const scale::Variant one[] = {scale::user_row<OneBit<ONE_BIT>>({.help = "one bit per key", .default_k = 1})};
  const scale::Variant taken[] = {scale::user_row<OneBit<BF>>({.help = "a second bf"})};
  return scale::filter_scale_main(argc - 1, argv + 1, rows == "taken" ? std::span<const scale::Variant>(taken)
                                                                      : std::span<const scale::Variant>(one));
}
