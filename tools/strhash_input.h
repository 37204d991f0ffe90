// One input of strhash (command-line text, a file or standard input) and the
// hashing of its bytes with a list of registry hashes.
//
// The bytes are never copied when that can be helped: when every hash asked
// for can absorb input in pieces (MD5, SHA-1, CRC-32) the input is read and
// hashed in blocks; otherwise a regular file is mapped and hashed in place,
// and only a pipe, terminal or device is read into memory. An input longer
// than a 32-bit length can give is refused.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "hashes/registry.h"

namespace strhash {

inline constexpr uint64_t MAX_INPUT_LEN = std::numeric_limits<uint32_t>::max();

enum class InputKind { text, file, standard_input };

struct Input {
  InputKind kind = InputKind::standard_input;
  std::string arg;  // the text, or the file name
  bool operator==(const Input&) const = default;
};

// Sets values[i] to hashes[i] over the bytes of in, or returns false with
// why set to the reason (the error text of the system, or the limit that
// was hit) and values unspecified. With regular_only a file input that is
// not a regular file (a FIFO, a device) is refused unread; its open never
// waits for a writer.
bool hash_input(const Input& in, std::span<const filter_bench::HashEntry* const> hashes, std::vector<uint32_t>& values,
                std::string& why, bool regular_only = false);

}  // namespace strhash
