#include "driver/stat_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

int as_signed(uint32_t v) { return static_cast<int>(v); }

std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  const int size = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (size < 0) return {};
  if (static_cast<std::size_t>(size) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(size));
  std::string out(static_cast<std::size_t>(size), '\0');  // an infinite or huge double
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

}  // namespace

std::string query_speed_line(uint32_t m, uint32_t n, uint32_t k, double seconds,
                             double queries_per_second) {
  return format("%d\t%d\t%d\t%.6f\t%.3f\n", as_signed(m), as_signed(n), as_signed(k), seconds,
                queries_per_second);
}

std::string memory_access_line(uint32_t m, uint32_t n, uint32_t k, uint32_t query_count,
                               uint32_t access_count) {
  return format("%d\t%d\t%d\t%d\t%d\n", as_signed(m), as_signed(n), as_signed(k),
                as_signed(query_count), as_signed(access_count));
}

std::string false_positive_line(uint32_t m, uint32_t n, uint32_t k, double rate) {
  return format("%d\t%d\t%d\t%.6f\n", as_signed(m), as_signed(n), as_signed(k), rate);
}

bool append_stat_line(const char* path, const std::string& line) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::printf("open file %s failed!\n", path);
    return false;
  }
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // A short write (a full disk) would leave a torn line: cut it off again.
  if (written > 0 && written != static_cast<ssize_t>(line.size()) && sized)
    (void)::ftruncate(fd, before.st_size);
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(line.size()) || !closed) {
    std::printf("write file %s failed!\n", path);
    return false;
  }
  return true;
}
