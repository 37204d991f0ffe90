// Statistics files: one line appended per measurement, each written with a
// single write call so that an interrupted run never leaves a torn line.
#pragma once

#include <cstdint>
#include <string>

namespace filter_bench {

// "%d\t%d\t%d\t%.6f\t%.3f\n": m, n, k, seconds, queries per second.
std::string query_speed_line(uint32_t m, uint32_t n, uint32_t k, double seconds,
                             double queries_per_second);
// "%d\t%d\t%d\t%d\t%d\n": m, n, k, query_count, access_count.
std::string memory_access_line(uint32_t m, uint32_t n, uint32_t k,
                               uint32_t query_count, uint32_t access_count);
// "%d\t%d\t%d\t%.6f\n": m, n, k, false-positive rate.
std::string false_positive_line(uint32_t m, uint32_t n, uint32_t k, double rate);

// Appends line to the file at path (created when missing). On failure prints
// "open file %s failed!\n" or "write file %s failed!\n" and returns false;
// the caller goes on either way. A regular file is appended to under an
// exclusive flock, which concurrent runs share: a line goes after a last
// line that lacks its line end on a line of its own, and a short write
// removes only its own bytes. A FIFO without a reader and a symbolic link
// cannot be opened. The write at the file-size limit fails (EFBIG) instead
// of raising SIGXFSZ, the write into a FIFO whose reader has gone (EPIPE)
// instead of raising SIGPIPE.
bool append_stat_line(const char* path, const std::string& line);

// The two steps of append_stat_line. open_stat_file returns the descriptor,
// or -1 after printing "open file %s failed!\n"; write_stat_line writes
// the line, closes fd and prints "write file %s failed!\n" on failure.
int open_stat_file(const char* path);
bool write_stat_line(int fd, const char* path, const std::string& line);

}  // namespace filter_bench
