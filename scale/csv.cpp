#include "scale/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace scale {
namespace {

constexpr const char* MIX_COLUMNS[] = {"pos", "neg", "mixed"};

// A measured time may sit this far below the hash floor before it counts as
// impossible: the floor is measured once per run, and on this shared machine
// it moved between 9.8 and 12.6 ns from run to run.
constexpr double FLOOR_SLACK = 0.7;

std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string below_hash_floor(const Row& row, double hash_ns) {
  std::string out;
  if (!row.timed || hash_ns <= 0) return out;
  for (std::size_t i = 0; i < MIXES.size(); ++i) {
    const double floor = row.floor_hashes[i] * hash_ns * FLOOR_SLACK;
    if (row.mixes[i].queries > 0 && row.mixes[i].ns_median < floor) {
      if (!out.empty()) out += ' ';
      out += MIX_COLUMNS[i];
    }
  }
  return out;
}

std::string csv_header(const PerfCounters& counters) {
  std::string h = "mode,variant,timing,m,n,k,filters,filter_bytes,total_bytes,bits_per_key";
  for (const char* mix : MIX_COLUMNS) {
    const std::string p = std::string(",") + mix + "_";
    h += p + "ns" + p + "ns_min" + p + "ns_max" + p + "queries" + p + "accesses";
    for (std::size_t c = 0; c < counters.size(); ++c) h += p + counters.name(c);
  }
  h += ",false_negatives,fp_rate,fp_keys,insert_ns_per_key,hash_ns,below_hash_floor,repetitions,repetition_ms,"
       "seed,cpu,l1d_bytes,l2_bytes,l3_bytes,load_1min,counters_missing";
  return h;
}

std::string csv_line(const Row& row, const PerfCounters& counters, const RunRecord& record) {
  std::string l = row.mode;
  auto field = [&l](const std::string& value) {
    l += ',';
    l += value;
  };
  for (const std::string& v : {row.variant, row.timing, std::to_string(row.m), std::to_string(row.n),
                               std::to_string(row.k), std::to_string(row.filters), std::to_string(row.filter_bytes),
                               std::to_string(row.total_bytes), number(row.bits_per_key)})
    field(v);
  uint64_t false_negatives = 0;
  for (const QueryFigures& f : row.mixes) {
    false_negatives += f.false_negatives;
    if (!row.timed) {
      for (std::size_t c = 0; c < 5 + counters.size(); ++c) field("");
      continue;
    }
    field(number(f.ns_median));
    field(number(f.ns_min));
    field(number(f.ns_max));
    field(std::to_string(f.queries));
    field(f.accesses_per_query ? number(*f.accesses_per_query) : "");
    for (std::size_t c = 0; c < counters.size(); ++c)
      field(f.counts_per_query[c] ? number(*f.counts_per_query[c]) : "unavailable");
  }
  field(row.timed ? std::to_string(false_negatives) : "");
  for (const std::string& v :
       {number(row.fp_rate), std::to_string(row.fp_keys), number(row.insert_ns), number(record.hash_ns),
        below_hash_floor(row, record.hash_ns), std::to_string(record.timing.repetitions),
        number(record.timing.repetition_seconds * 1e3), std::to_string(record.seed), quoted(record.machine.cpu),
        std::to_string(record.machine.l1d), std::to_string(record.machine.l2), std::to_string(record.machine.l3),
        number(row.load), quoted(record.counters_missing)})
    field(v);
  return l;
}

namespace {

// Creates a new file path.tmp.PID[.N] exclusively (no link followed, no
// existing name reused); returns its descriptor or -1 with errno set.
int create_temporary(const std::string& path, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path + ".tmp." + std::to_string(::getpid());
    if (attempt > 0) tmp += '.' + std::to_string(attempt);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Why path may not be replaced: a link or anything but a regular file is
// refused, not written through. "" when it is absent or a regular file.
std::string refused(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "";
  if (S_ISLNK(info.st_mode)) return path + ": a symbolic link, not written through";
  if (!S_ISREG(info.st_mode)) return path + ": not a regular file, not written";
  return "";
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string check_writable(const std::string& path) {
  if (const std::string why = refused(path); !why.empty()) return why;
  std::string tmp;
  const int fd = create_temporary(path, tmp);
  if (fd < 0) return "the folder " + folder_of(path) + " (for " + path + "): " + std::strerror(errno);
  ::close(fd);
  ::unlink(tmp.c_str());
  return "";
}

std::string write_csv(const std::string& path, const std::vector<Row>& rows, const PerfCounters& counters,
                      const RunRecord& record) {
  std::string tmp;
  const int fd = create_temporary(path, tmp);
  if (fd < 0) return tmp + ": " + std::strerror(errno);
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    const std::string why = tmp + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return why;
  }
  bool ok = std::fprintf(out, "%s\n", csv_header(counters).c_str()) > 0;
  for (const Row& row : rows) ok = ok && std::fprintf(out, "%s\n", csv_line(row, counters, record).c_str()) > 0;
  const int saved = errno;
  if (std::fclose(out) != 0 || !ok) {
    const int error = ok ? errno : saved;
    ::unlink(tmp.c_str());
    return path + ": " + std::strerror(error);
  }
  // Looked at again: a link planted under path meanwhile is refused too
  // (rename would replace it, not follow it).
  if (const std::string why = refused(path); !why.empty()) {
    ::unlink(tmp.c_str());
    return why;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return why;
  }
  return "";
}

}  // namespace scale
