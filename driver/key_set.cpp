/*
 * Opens the key file before touching the old set, then frees that set, allocates zeroed slots and
 * streams the text through one 1 MiB buffer into a KeyParser that writes straight into them. A
 * path that cannot be opened leaves key_set as it was, while a failed allocation leaves it null.
 * Once reading starts the load returns 1, even after a read error.
 */
#include "driver/key_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/console_texts.h"
#include "driver/key_parser.h"

namespace filter_bench {

Key* key_set = nullptr;

namespace {

constexpr std::size_t READ_CHUNK = 1 << 20;

// Opens path for reading; -1 when it cannot be opened or is a directory.
int open_key_file(const char* path) {
  const int fin = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fin < 0) return -1;
  struct stat info {};
  if (::fstat(fin, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fin);
    return -1;
  }
  return fin;
}

}  // namespace

void print_load_progress(uint32_t count) {
  if (count % 1000 != 0) return;
  // 1000 keys give 100000 / 8000000 = 0.0125.
  const uint64_t percent = uint64_t{count} * 100;
  std::printf(PROGRESS_TEXT, static_cast<double>(percent) / MAX_KEYS);
}

uint32_t read_keys(int fd, unsigned char* buffer, std::size_t buffer_size, Key* out, uint32_t capacity,
                   void (*on_key)(uint32_t count), key_scan::Mode mode) {
  KeyParser parser(out, capacity, on_key, mode);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, buffer_size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of file, or a read error ends the keys
    if (!parser.feed(buffer, static_cast<std::size_t>(got))) break;
  }
  // A number that runs up to the end of the file is still pending in the parser; without this call
  // its byte, and the key it may complete, would be lost.
  parser.finish();
  return parser.count();
}

int load_key_set(const char* path) {
  const int fin = open_key_file(path);
  if (fin < 0) {
    std::printf(OPEN_FAILED_TEXT, path);
    return 0;
  }
  std::fputs(LOADING_TEXT, stdout);

  // Freed first, so two full sets never exist at once.
  std::free(key_set);
  key_set = static_cast<Key*>(std::calloc(MAX_KEYS, sizeof(Key)));
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[READ_CHUNK]);
  if (key_set == nullptr || buffer == nullptr) {
    std::fputs(MALLOC_FAILED_TEXT, stdout);
    std::free(key_set);
    key_set = nullptr;
    ::close(fin);
    return 0;
  }

  read_keys(fin, buffer.get(), READ_CHUNK, key_set, MAX_KEYS, print_load_progress);
  ::close(fin);
  return 1;
}

}  // namespace filter_bench
