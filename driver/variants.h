// The variant table: one row per membership-filter variant, naming its
// command word, the k it is run with, its statistics files and the experiment
// that measures its filter class.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// How a row turns the sweep's k into the k handed to its filter.
enum class KHandedOver : uint8_t { Same, Half };

struct Variant {
  std::string_view command_word;
  KHandedOver k_handed_over;
  const char* query_speed_file;
  const char* memory_access_file;  // null: the variant writes no such line
  const char* false_positive_file;
  // The experiment of the row's filter class, given the k handed over.
  void (*experiment)(const Variant& row, uint32_t m, uint32_t n, uint32_t k);

  uint32_t handed_k(uint32_t sweep_k) const {
    return k_handed_over == KHandedOver::Half ? sweep_k / 2 : sweep_k;
  }
};

std::span<const Variant> variants();

// The row whose command word equals word exactly, or null.
const Variant* find_variant(std::string_view word);

// The experiments of the rows, by name.
void run_bf(uint32_t m, uint32_t n, uint32_t k);
void run_onemem(uint32_t m, uint32_t n, uint32_t k);
void run_twinbit(uint32_t m, uint32_t n, uint32_t k);
