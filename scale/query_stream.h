// Which filter and which key each query asks, drawn on the fly from the key
// generator's index bijection (keygen/key_generator.h): filter f of F holds
// the key indices f*n to f*n + n - 1, and every index from F*n on is absent.
// Inserted keys are never stored; a batch of query keys at a time is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keygen/key_generator.h"

namespace filter_bench::scale {

enum class Mix { positive, negative, mixed };
// single: one filter; uniform: any filter alike; skewed: 80 % of the
// queries go to the first 20 % of the filters.
enum class Pick { single, uniform, skewed };

const char* mix_name(Mix mix);
const char* pick_name(Pick pick);

struct KeyLayout {
  uint64_t seed = keygen::DEFAULT_SEED;
  uint32_t filters = 1;
  uint32_t keys_per_filter = 0;  // n

  uint64_t first_absent() const { return uint64_t{filters} * keys_per_filter; }
  uint64_t inserted_index(uint32_t filter, uint32_t j) const {
    return uint64_t{filter} * keys_per_filter + j;
  }
  keygen::FlowKey key(uint64_t index) const { return keygen::flow_key(seed, index); }
  keygen::FlowKeys keys() const { return keygen::FlowKeys(seed); }
};

struct Slot {
  uint32_t filter;
  bool present;
  keygen::FlowKey key;
};

class QueryStream {
 public:
  // Absent keys are taken in order from first_absent() + absent_offset, so
  // two streams with different offsets ask different absent keys.
  QueryStream(const KeyLayout& layout, Mix mix, Pick pick, uint64_t rng_seed,
              uint64_t absent_offset = 0);

  void fill(Slot* slots, std::size_t count);
  uint32_t pick_filter();
  uint64_t next_random();

 private:
  KeyLayout layout_;
  Mix mix_;
  Pick pick_;
  uint64_t rng_;
  uint64_t next_absent_;
  uint32_t hot_filters_;
  keygen::FlowKeys keys_;
};

}  // namespace filter_bench::scale
