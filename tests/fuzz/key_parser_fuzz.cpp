// The key-file parser on arbitrary bytes, cut into pieces at fuzzer-chosen
// points and read from a file through a buffer of fuzzer-chosen size, against
// the reference tokenizer: same keys, same count, same stop, in every
// parse mode.
//
// Input: byte 0 picks the capacity, bytes 1-3 the cycle of piece sizes (and
// the read buffer size); the rest is the key-file text.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/key_parser.h"
#include "driver/key_set.h"
#include "tests/driver/reference_tokenizer.h"

using filter_bench::Key;
using filter_bench::KEY_LEN;
using filter_bench::KeyParser;
using filter_bench::read_keys;
namespace key_scan = filter_bench::key_scan;
namespace reference_tokenizer = filter_bench::reference_tokenizer;

namespace {

using reference_tokenizer::Keys;

uint32_t expected_count = 0;
void on_key(uint32_t count) {
  if (count != ++expected_count) std::abort();
}

void check_keys(const Keys& want, const Key* out, uint32_t count) {
  if (count != want.keys.size()) std::abort();
  for (uint32_t i = 0; i < count; ++i)
    if (std::memcmp(out[i].bytes, want.keys[i].data(), KEY_LEN) != 0) std::abort();
}

// An in-memory file for read_keys, made once.
int memory_file() {
  static const int fd = memfd_create("keys", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const uint32_t capacity = data[0] < 0xF0 ? 1 + data[0] % 5 : 2000;
  const std::size_t pieces[3] = {std::size_t{1} + data[1], std::size_t{1} + data[2] % 16, std::size_t{1} + data[3]};
  const unsigned char* text = data + 4;
  const std::size_t text_size = size - 4;
  const Keys want = reference_tokenizer::tokenize(text, text_size, capacity);

  // Pieces, each in a heap buffer of its exact size; the keys in one of
  // exactly capacity slots. Every parse mode the processor runs.
  for (const auto mode : {key_scan::Mode::Tokens, key_scan::Mode::Ssse3, key_scan::Mode::Avx}) {
    if (!key_scan::runs(mode)) continue;
    std::unique_ptr<Key[]> out(new Key[capacity]);
    expected_count = 0;
    KeyParser parser(out.get(), capacity, on_key, mode);
    std::size_t at = 0;
    bool going = true;
    for (int p = 0; at < text_size; p = (p + 1) % 3) {
      const std::size_t n = std::min(pieces[p], text_size - at);
      std::unique_ptr<unsigned char[]> piece(new unsigned char[n]);
      std::memcpy(piece.get(), text + at, n);
      const bool more = parser.feed(piece.get(), n);
      if (!going && more) std::abort();  // once stopped, it stays stopped
      going = more;
      at += n;
    }
    parser.finish();
    const uint32_t stopped_count = parser.count();
    check_keys(want, out.get(), parser.count());
    if (parser.stopped() != want.stopped) std::abort();
    if (parser.stopped()) {
      const unsigned char more[] = "1 2 3 4 5 6 7 8 9 10 11 12 13 ";
      if (parser.feed(more, sizeof more - 1) || parser.count() != stopped_count) std::abort();
    }
  }

  // The loader's path: read_keys over a file, buffer of the first piece size.
  const int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, text, text_size, 0) != static_cast<ssize_t>(text_size) ||
      lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[pieces[0]]);
  std::unique_ptr<Key[]> loaded(new Key[capacity]);
  expected_count = 0;
  const uint32_t count = read_keys(fd, buffer.get(), pieces[0], loaded.get(), capacity, on_key);
  check_keys(want, loaded.get(), count);
  return 0;
}
