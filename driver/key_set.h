// The key set: up to MAX_KEYS keys of KEY_LEN bytes, loaded once from a text
// file of decimal byte values and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/key_len.h"
#include "driver/key_scan.h"

namespace filter_bench {

inline constexpr uint32_t MAX_KEYS = 8000000;

// KEY_LEN bytes of any value; never a text.
struct Key {
  unsigned char bytes[KEY_LEN];
};
static_assert(sizeof(Key) == KEY_LEN, "keys are packed back to back");

// MAX_KEYS slots; slot i holds the file's (i + 1)-th key, slots the file did
// not fill hold zero bytes. Null until a successful load_key_set.
extern Key* key_set;

// Opens path, allocates key_set and fills it from the file. Returns 1 when
// the file was opened and read (whatever number of keys it held), 0 when it
// cannot be opened (a directory counts as unopenable) or the set cannot be
// allocated. Prints the loading texts and the progress on standard output.
int load_key_set(const char* path);

// The progress text of a load after count keys: every 1000 keys, the
// percentage of MAX_KEYS, with no line end.
void print_load_progress(uint32_t count);

// Parses the key text read from fd through buffer into out[0..capacity-1];
// returns the number of keys stored. on_key (may be null) sees each count.
// mode: the parser's way with common text (the fastest by default).
uint32_t read_keys(int fd, unsigned char* buffer, std::size_t buffer_size, Key* out, uint32_t capacity,
                   void (*on_key)(uint32_t count), key_scan::Mode mode = key_scan::best());

}  // namespace filter_bench
