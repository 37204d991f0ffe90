#include "driver/stat_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace filter_bench {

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

// At the file-size limit (RLIMIT_FSIZE) a write raises SIGXFSZ, and into a
// FIFO whose reader has gone SIGPIPE; both end the process by default.
// While an object lives the two are ignored, so the write fails with EFBIG
// or EPIPE instead; the dispositions are restored after.
class WriteSignalsIgnored {
 public:
  WriteSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < SIGNALS; ++i) saved_[i] = ::sigaction(NUMBERS[i], &ignore, &previous_[i]) == 0;
  }
  ~WriteSignalsIgnored() {
    for (std::size_t i = 0; i < SIGNALS; ++i)
      if (saved_[i]) ::sigaction(NUMBERS[i], &previous_[i], nullptr);
  }
  WriteSignalsIgnored(const WriteSignalsIgnored&) = delete;
  WriteSignalsIgnored& operator=(const WriteSignalsIgnored&) = delete;

 private:
  static constexpr std::size_t SIGNALS = 2;
  static constexpr int NUMBERS[SIGNALS] = {SIGXFSZ, SIGPIPE};
  struct sigaction previous_[SIGNALS] {};
  bool saved_[SIGNALS] = {};
};

// An exclusive advisory lock on the whole file, held until fd is closed.
bool lock(int fd) {
  int done;
  do {
    done = ::flock(fd, LOCK_EX);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

// Whether the file behind the write-only fd (opened at path) has a last
// byte other than a line end: an earlier line left without one. Read
// through a second descriptor of the same file; a file that cannot be read
// counts as ending on a line end.
bool ends_inside_a_line(int fd, const char* path) {
  struct stat written {};
  if (::fstat(fd, &written) != 0 || written.st_size == 0) return false;
  const int reader = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (reader < 0) return false;
  struct stat read {};
  char last = '\n';
  if (::fstat(reader, &read) == 0 && read.st_dev == written.st_dev && read.st_ino == written.st_ino) {
    while (::pread(reader, &last, 1, written.st_size - 1) < 0 && errno == EINTR) {
    }
  }
  ::close(reader);
  return last != '\n';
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

int open_stat_file(const char* path) {
  // O_NONBLOCK: a FIFO without a reader fails to open (ENXIO) instead of
  // blocking for ever. Writes block again as before. O_NOFOLLOW: a symbolic
  // link in the file's place is not followed; it cannot be opened (ELOOP).
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::printf("open file %s failed!\n", path);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool write_stat_line(int fd, const char* path, const std::string& line) {
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // Every run takes the lock on a regular file, so no other run's line can
  // arrive between the look at the tail and the write, nor between a short
  // write and the cut that removes it. Devices and FIFOs take the line as
  // one write, unlocked.
  const bool locked = regular && lock(fd);
  const std::string text = regular && ends_inside_a_line(fd, path) ? "\n" + line : line;
  ssize_t written;
  {
    const WriteSignalsIgnored at_the_limit_or_without_reader;
    do {
      written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
  }
  const bool whole = written == static_cast<ssize_t>(text.size());
  // A short write (a full disk, the file-size limit) leaves a torn line:
  // cut off our bytes, and only while they are still the file's tail. An
  // unlocked file keeps the fragment; the next line starts on a line of its
  // own all the same.
  if (written > 0 && !whole && locked) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat after {};
    if (end >= written && ::fstat(fd, &after) == 0 && after.st_size == end) (void)::ftruncate(fd, end - written);
  }
  const bool closed = ::close(fd) == 0;  // releases the lock
  if (!whole || !closed) {
    std::printf("write file %s failed!\n", path);
    return false;
  }
  return true;
}

bool append_stat_line(const char* path, const std::string& line) {
  const int fd = open_stat_file(path);
  return fd >= 0 && write_stat_line(fd, path, line);
}

}  // namespace filter_bench
