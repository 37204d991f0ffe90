/*
 * Turns measured rows into CSV text and puts the finished text in place as a file. csv_header and
 * csv_line each spell out the column sequence on their own, so a column added, moved or dropped in
 * one needs the same change in the other. The floor functions give csv_line its floor columns and
 * decide which mixes below_hash_floor names. write_csv renders the rows and passes them to
 * write_csv_lines, which fills a temporary file, checks the target again and renames. Functions
 * that touch the disk return an empty string on success and the reason otherwise.
 */
#include "scale/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace filter_bench::scale {
namespace {

// Same order as MIXES: below_hash_floor uses a MIXES index here, and csv_header names the columns
// in this order while csv_line fills them in that one.
constexpr const char* MIX_COLUMNS[] = {"pos", "neg", "mixed"};

// A measured time may sit this far below the hash floor before it counts as
// impossible: the floor is measured once per run, and on this shared machine
// it moved between 9.8 and 12.6 ns from run to run.
constexpr double FLOOR_SLACK = 0.7;

std::string number(double v) { return csv_number(v); }
std::string quoted(const std::string& text) { return csv_quoted(text); }

}  // namespace

std::string csv_number(double v) {
  // The longest result, such as -1.23457e+308, fits easily. Six significant digits turn 1234567
  // into 1.23457e+06, which is why counts and byte sizes go through std::to_string instead.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

// The outer quotes are added even around plain or empty text, so commas inside stay within one
// field.
std::string csv_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string timing_word(const Row& row) { return row.regime ? row.regime->name : "none"; }

// Hashes per query times the cost of one: 1.5 hashes at 4 ns give 6 ns. A result of 0 means there
// is no hash floor, so callers test for it before dividing.
double hash_floor_ns(const Row& row, std::size_t mix) {
  if (row.regime == nullptr) return 0;
  const bool batched = row.regime->hash_floor.value == HashFloorKind::batched;
  double per_hash = 0;
  switch (row.floor_hash) {
    case FloorHash::none: break;
    case FloorHash::lookup2: per_hash = batched ? row.floors.hash_bulk_ns : row.floors.hash_ns; break;
    case FloorHash::xxh3: per_hash = batched ? row.floors.xxh3_bulk_ns : row.floors.xxh3_ns; break;
  }
  return row.floor_hashes[mix] * per_hash;
}

std::string binding_floor(const Row& row, std::size_t mix) {
  const double hash = hash_floor_ns(row, mix);
  // A tie goes to the hash. The test for a positive hash floor matters when both floors are 0,
  // where the comparison alone would name the hash.
  return hash > 0 && hash >= memory_floor_ns(row, mix) ? floor_hash_name(row.floor_hash) : "memory";
}

double memory_floor_ns(const Row& row, std::size_t mix) {
  if (row.regime == nullptr) return 0;
  // Without an access counter, the lines its adapter says a query reads
  // at least (one word when it says nothing).
  const std::optional<double>& accesses = row.mixes[mix].accesses_per_query;
  // With 3 accesses at 2 ns this is 6 ns. If a dependent read costs 80 ns, one_latency raises the
  // floor to 80; with 50 accesses the overlapping 100 ns wins.
  const double overlapping = (accesses ? *accesses : row.floor_lines[mix]) * row.floors.read_independent_ns;
  switch (row.regime->memory_floor.value) {
    case MemoryFloorKind::overlapping_reads: return overlapping;
    // A query waits at least one whole latency; its own probes may overlap
    // each other.
    case MemoryFloorKind::one_latency: return std::max(row.floors.read_dependent_ns, overlapping);
  }
  // Reached only by a value outside the cases above.
  return overlapping;
}

std::string below_hash_floor(const Row& row) {
  std::string out;
  if (!row.timed) return out;
  for (std::size_t i = 0; i < MIXES.size(); ++i) {
    // A floor of 10 ns gives a limit of 7: a median of 6.9 is reported, one of exactly 7 is not.
    // Without a hash floor the limit is 0.
    const double floor = hash_floor_ns(row, i) * FLOOR_SLACK;
    if (row.mixes[i].queries > 0 && row.mixes[i].ns_median < floor) {
      // Names are joined by spaces, not commas, so the list stays one CSV field.
      if (!out.empty()) out += ' ';
      out += MIX_COLUMNS[i];
    }
  }
  return out;
}

std::string csv_header(const PerfCounters& counters) {
  std::string h = "mode,variant,timing,m,n,k,k_policy,filters,filter_bytes,total_bytes,bits_per_key,batched_call,"
                  "keys_per_call";
  for (const char* mix : MIX_COLUMNS) {
    // The prefix carries its own leading comma, so each p + name below adds a separator and a
    // column, as in ",pos_ns".
    const std::string p = std::string(",") + mix + "_";
    h += p + "ns" + p + "ns_min" + p + "ns_max" + p + "spread" + p + "clock_cycles" + p + "queries" + p + "accesses";
    for (std::size_t c = 0; c < counters.size(); ++c) h += p + counters.name(c);
    h += p + "floor_hash_ns" + p + "floor_memory_ns" + p + "over_hash_floor" + p + "over_memory_floor" + p +
         "net_ns" + p + "binds";
  }
  h += ",metadata_ns,metadata_l1d_misses,metadata_dtlb_misses,bits_l1d_misses,seed_table_ns,"
       "seed_table_l1d_misses,seed_table_dtlb_misses";
  h += ",false_negatives,fp_rate,fp_model,fp_keys,insert_ns_per_key,read_independent_ns,read_dependent_ns,"
       "hash_ns,hash_bulk_ns,below_hash_floor,repetitions,repetition_ms,clock_ghz,huge_pages,huge_page_bytes,"
       "huge_pages_allowed,transparent_huge_pages,build_threads,pinning,seed,cpu,l1d_bytes,l2_bytes,l3_bytes,"
       "load_1min,counters_missing,insert_call";
  // Added after the columns above, so that a reader by position still finds them.
  h += ",fp_model_kind,floor_hash,xxh3_ns,xxh3_bulk_ns,fp_false_positives,fp_low,fp_high,fp_interval";
  for (const char* mix : MIX_COLUMNS) h += std::string(",") + mix + "_spread_all," + mix + "_interval";
  h += ",rounds_kept,rounds_disturbed,noisy,noise_target,round_budget_s";
  return h;
}

std::string csv_line(const Row& row, const PerfCounters& counters, const RunRecord& record) {
  std::string l = row.mode;
  // Writes the separator before the value, so only the mode above goes without one. The value is
  // written as it stands; text that may hold commas or quotes must pass through quoted first.
  auto field = [&l](const std::string& value) {
    l += ',';
    l += value;
  };
  for (const std::string& v : {row.variant, timing_word(row), std::to_string(row.m), std::to_string(row.n),
                               std::to_string(row.k), row.k_policy, std::to_string(row.filters),
                               std::to_string(row.filter_bytes), std::to_string(row.total_bytes),
                               number(row.bits_per_key), row.batched_call})
    field(v);
  const QueryFigures& first = row.mixes[0];
  // Keys per call, from the first mix alone: 6400 queries in 100 calls give 64.
  field(row.timed && first.batched_calls > 0
            ? number(static_cast<double>(first.queries) / static_cast<double>(first.batched_calls))
            : "");
  // Seven figures before the counters and six after them, as csv_header lays them out; with 4
  // counters that is 17. An untimed row writes this many marks per mix, so a wrong count would
  // shift every later column.
  const std::size_t per_mix = 13 + counters.size();
  uint64_t false_negatives = 0;
  for (std::size_t i = 0; i < MIXES.size(); ++i) {
    const QueryFigures& f = row.mixes[i];
    false_negatives += f.false_negatives;
    if (!row.timed) {
      // A regime the variant has no call for says so in every figure.
      const std::string mark = row.batched_call == "none" ? "no_batched_call" : "";
      for (std::size_t c = 0; c < per_mix; ++c) field(mark);
      continue;
    }
    field(number(f.ns_median));
    field(number(f.ns_min));
    field(number(f.ns_max));
    // The range relative to the median: 9 to 12 ns around 10 gives 0.3. The test avoids a division
    // by zero.
    field(f.ns_median > 0 ? number((f.ns_max - f.ns_min) / f.ns_median) : "");
    // Nanoseconds times GHz are cycles: 10 ns at 3 GHz are 30.
    field(row.clock_ghz > 0 ? number(f.ns_median * row.clock_ghz) : "");
    field(std::to_string(f.queries));
    field(f.accesses_per_query ? number(*f.accesses_per_query) : "");
    for (std::size_t c = 0; c < counters.size(); ++c)
      field(f.counts_per_query[c] ? number(*f.counts_per_query[c]) : "unavailable");
    const double hash = hash_floor_ns(row, i), memory = memory_floor_ns(row, i);
    field(number(hash));
    field(number(memory));
    field(hash > 0 ? number(f.ns_median / hash) : "");
    field(memory > 0 ? number(f.ns_median / memory) : "");
    // Goes negative when the median lies below the floor, and equals the median when there is no
    // hash floor.
    field(number(f.ns_median - hash));
    field(binding_floor(row, i));
  }
  // Many filters: misses of the objects alone, of the bits (a mixed query's
  // misses less the objects'), of the shared seed table alone.
  auto count_of = [&](const std::optional<QueryFigures>& f, const char* name) -> std::optional<double> {
    if (!f) return std::nullopt;
    // Looked up by name because the position depends on which counters are in the set; a name not
    // in it ends as "unavailable".
    for (std::size_t c = 0; c < counters.size(); ++c)
      if (std::string(counters.name(c)) == name) return f->counts_per_query[c];
    return std::nullopt;
  };
  // Keeps two cases apart: empty when the series was not run, "unavailable" when it ran but has no
  // such count.
  auto count_field = [&](const std::optional<QueryFigures>& f, const char* name) {
    if (!f) return field("");
    const std::optional<double> v = count_of(f, name);
    field(v ? number(*v) : "unavailable");
  };
  field(row.metadata ? number(row.metadata->ns_median) : "");
  count_field(row.metadata, "l1d_misses");
  count_field(row.metadata, "dtlb_misses");
  if (row.metadata && row.timed) {
    // Index 2 is the mixed mix. It is wrapped in an optional only to suit count_of.
    const std::optional<double> all = count_of(std::optional<QueryFigures>(row.mixes[2]), "l1d_misses");
    const std::optional<double> objects = count_of(row.metadata, "l1d_misses");
    // The two counts come from separate series, so their difference is an estimate, and nothing
    // keeps it from falling below zero.
    field(all && objects ? number(*all - *objects) : "unavailable");
  } else {
    field("");
  }
  field(row.seed_table ? number(row.seed_table->ns_median) : "");
  count_field(row.seed_table, "l1d_misses");
  count_field(row.seed_table, "dtlb_misses");
  // Summed over the mixes; left empty for an untimed row, so that a 0 means queries were timed and
  // none failed.
  field(row.timed ? std::to_string(false_negatives) : "");
  // The elements of a braced list must share one type for the loop to compile, hence the explicit
  // std::string conversions. A negative fp_model is written as an empty field.
  for (const std::string& v :
       {number(row.fp_rate), row.fp_model >= 0 ? number(row.fp_model) : "", std::to_string(row.fp_keys),
        number(row.insert_ns), number(row.floors.read_independent_ns), number(row.floors.read_dependent_ns),
        number(row.floors.hash_ns), number(row.floors.hash_bulk_ns), below_hash_floor(row),
        std::to_string(record.timing.repetitions), number(record.timing.repetition_seconds * 1e3),
        row.clock_ghz > 0 ? number(row.clock_ghz) : "", std::string(row.huge_pages ? "yes" : "no"),
        std::to_string(row.huge_page_bytes), std::string(record.huge_pages_allowed ? "yes" : "no"),
        quoted(record.huge_pages), std::to_string(record.build_threads),
        quoted(record.pinning.empty() ? "not pinned" : record.pinning),
        std::to_string(record.seed), quoted(record.machine.cpu),
        std::to_string(record.machine.l1d), std::to_string(record.machine.l2), std::to_string(record.machine.l3),
        number(row.load), quoted(record.counters_missing), row.insert_call, row.fp_model_kind,
        std::string(floor_hash_name(row.floor_hash)), number(row.floors.xxh3_ns), number(row.floors.xxh3_bulk_ns),
        std::to_string(row.fp_false_positives), number(row.fp_low), number(row.fp_high), row.fp_interval})
    field(v);
  const std::string untimed_mark = row.batched_call == "none" ? "no_batched_call" : "";
  for (const QueryFigures& f : row.mixes) {
    // The untimed mark comes first, then an empty field for a zero median, and only then the
    // figure.
    field(!row.timed ? untimed_mark : f.ns_median > 0 ? number(f.spread_all) : "");
    field(!row.timed ? untimed_mark : f.ns_median > 0 ? number(f.interval) : "");
  }
  for (const std::string& v :
       {row.timed ? std::to_string(row.rounds_kept) : "", row.timed ? std::to_string(row.rounds_disturbed) : "",
        row.timed ? std::string(row.noisy ? "yes" : "no") : "", number(record.timing.noise_target),
        number(record.timing.round_budget_seconds)})
    field(v);
  return l;
}

namespace {

// Creates a new file path.tmp.PID[.N] exclusively (no link followed, no
// existing name reused); returns its descriptor or -1 with errno set.
int create_temporary(const std::string& path, std::string& tmp) {
  // Tries path.tmp.PID, then .1 up to .99. The caller's tmp keeps the last name tried even on
  // failure, and write_csv_lines puts it in its message.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path + ".tmp." + std::to_string(::getpid());
    if (attempt > 0) tmp += '.' + std::to_string(attempt);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name already taken is worth another try; any other error, such as an absent folder,
    // would recur.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // errno is still EEXIST from the last open.
  return -1;
}

// Why path may not be replaced: a link or anything but a regular file is
// refused, not written through. "" when it is absent or a regular file.
std::string refused(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, where stat would report its target. A failure of any kind
  // counts as nothing to refuse.
  if (::lstat(path.c_str(), &info) != 0) return "";
  if (S_ISLNK(info.st_mode)) return path + ": a symbolic link, not written through";
  if (!S_ISREG(info.st_mode)) return path + ": not a regular file, not written";
  return "";
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "out.csv" gives ".", "/out.csv" gives "/", and "a/out.csv" gives "a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string check_writable(const std::string& path) {
  if (const std::string why = refused(path); !why.empty()) return why;
  std::string tmp;
  // Probes with a temporary name beside path, so an existing file at path keeps its contents.
  const int fd = create_temporary(path, tmp);
  if (fd < 0) return "the folder " + folder_of(path) + " (for " + path + "): " + std::strerror(errno);
  ::close(fd);
  ::unlink(tmp.c_str());
  return "";
}

std::string write_csv(const std::string& path, const std::vector<Row>& rows, const PerfCounters& counters,
                      const RunRecord& record) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const Row& row : rows) lines.push_back(csv_line(row, counters, record));
  return write_csv_lines(path, csv_header(counters), lines);
}

std::string write_csv_lines(const std::string& path, const std::string& header, const std::vector<std::string>& lines) {
  std::string tmp;
  const int fd = create_temporary(path, tmp);
  if (fd < 0) return tmp + ": " + std::strerror(errno);
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    // Taken before the clean-up calls, which may change errno.
    const std::string why = tmp + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return why;
  }
  bool ok = std::fprintf(out, "%s\n", header.c_str()) > 0;
  // After the first failure the && skips the remaining writes, so errno is not overwritten by
  // later ones.
  for (const std::string& line : lines) ok = ok && std::fprintf(out, "%s\n", line.c_str()) > 0;
  const int saved = errno;
  // Closing comes first in the test so that it happens even after a failed write. It also flushes
  // the buffer, so a full disk may show only here; saved keeps the error of an earlier write apart
  // from that of the close.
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
  // Both names are in the same folder, so the rename swaps the file in one step: a reader sees the
  // old contents or the complete new ones.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return why;
  }
  return "";
}

}  // namespace filter_bench::scale
