/*
 * Gathers facts about the host from text files of /proc and /sys and from system calls. Small
 * readers turn a missing or unreadable file into an empty string or 0, so a fact that cannot be
 * read drops out instead of stopping the run. The memory limit starts at physical memory and is
 * lowered by each cgroup and resource limit that is tighter.
 */
#include "scale/machine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace filter_bench::scale {
namespace {

std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The number a line of /proc/self/status or /proc/meminfo gives after
// its name ("MemTotal:   24678060 kB"), in bytes; 0 when missing.
uint64_t kilobytes_field(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // A match at position 0 only, colon included, so a longer field name that starts the same is
    // passed over.
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    uint64_t kb = 0;
    std::string unit;
    // 24678060 kB becomes 25270333440 bytes.
    if (fields >> kb >> unit && unit == "kB") return kb << 10;
    return 0;
  }
  return 0;
}

// A cgroup limit file: "max", a number of bytes, or (v1) a number near
// 2^63 that means none. 0: no limit.
uint64_t cgroup_limit(const std::string& path) {
  const std::string text = read_line(path);
  // Empty text also covers a file that does not exist, as at a level without this controller.
  if (text.empty() || text == "max" || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  const uint64_t bytes = std::strtoull(text.c_str(), nullptr, 10);
  return bytes >= (uint64_t{1} << 62) ? 0 : bytes;
}

void take_lower(MemoryLimit& limit, uint64_t bytes, const std::string& source) {
  // 0 means no bound on either side: a new 0 is ignored, and a limit still at 0 takes the first
  // real value. On a tie the earlier source stays.
  if (bytes == 0 || (limit.bytes != 0 && limit.bytes <= bytes)) return;
  limit.bytes = bytes;
  limit.source = source;
}

}  // namespace

MemoryLimit read_memory_limit(const std::string& root) {
  MemoryLimit limit;
  take_lower(limit, kilobytes_field(root + "/proc/meminfo", "MemTotal"), "physical memory");
  // Each cgroup line: "ID:CONTROLLERS:PATH"; v2's is "0::PATH". A limit
  // anywhere from the process's cgroup up to the mount's root applies.
  std::ifstream cgroups(root + "/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Taken from the second colon to the end, so a path with colons of its own stays whole.
    std::string path = line.substr(second + 1);
    std::string mount, file;
    if (controllers.empty()) {
      mount = root + "/sys/fs/cgroup";
      file = "memory.max";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      mount = root + "/sys/fs/cgroup/memory";
      file = "memory.limit_in_bytes";
    } else {
      continue;
    }
    // For "/a/b" this reads the limit file in /a/b, then /a, then the mount's root, and stops
    // there.
    while (true) {
      const std::string dir = path == "/" ? mount : mount + path;
      take_lower(limit, cgroup_limit(dir + "/" + file), "cgroup " + path + " " + file);
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.rfind('/');
      // A slash at 0 gives "/" and not an empty path, so the root's turn still comes with its name
      // in the source.
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  // What the process maps already counts against ulimit -v.
  const uint64_t mapped = kilobytes_field("/proc/self/status", "VmSize");
  for (const auto& [resource, name] : {std::pair{RLIMIT_AS, "ulimit -v"}, std::pair{RLIMIT_DATA, "ulimit -d"}}) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    const uint64_t cap = static_cast<uint64_t>(r.rlim_cur);
    // With nothing left the bound is 1, because take_lower would read 0 as no limit.
    take_lower(limit, cap > mapped ? cap - mapped : 1, name);
  }
  return limit;
}

// "32K" gives 32768. The suffix must be exactly one known letter, so "32KB" gives 0, as does text
// without leading digits.
uint64_t parse_cache_size(const std::string& text) {
  std::size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == 0) return 0;
  const std::string unit = text.substr(i);
  if (unit.empty()) return value;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return 0;
}

Machine read_machine(const std::string& cache_dir) {
  Machine machine;
  for (int index = 0; index < 8; ++index) {
    const std::string dir = cache_dir + "/index" + std::to_string(index) + "/";
    const std::string level = read_line(dir + "level");
    // An index without a level file is skipped, not taken as the end, so gaps do no harm.
    if (level.empty()) continue;
    const std::string type = read_line(dir + "type");
    const uint64_t size = parse_cache_size(read_line(dir + "size"));
    if (level == "1" && type == "Data") machine.l1d = size;
    // Lets in "Unified" as well as "Data", while level 1 above must be "Data" to keep the
    // instruction cache out.
    if (level == "2" && type != "Instruction") machine.l2 = size;
    if (level == "3" && type != "Instruction") machine.l3 = size;
  }
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) machine.cpu = line.substr(line.find_first_not_of(' ', colon + 1));
    // The first processor's name stands for the machine; the line repeats for the others.
    break;
  }
  if (machine.cpu.empty()) machine.cpu = "unknown";
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 0 here and not a huge unsigned count.
  machine.cores = cores > 0 ? static_cast<unsigned>(cores) : 0;
  return machine;
}

double load_average() {
  std::istringstream in(read_line("/proc/loadavg"));
  double load = -1;
  // Returned explicitly, since a failed parse of non-numeric text stores 0 in load, which would
  // pass for an idle machine.
  if (!(in >> load)) return -1;
  return load;
}

}  // namespace filter_bench::scale
