/*
 * Gathers hardware facts from small text files of sysfs and procfs and from sysconf. A source that
 * cannot be read does not stop the run: its field keeps a value that means unknown.
 */
#include "scale/machine.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace scale {
namespace {

// A missing file yields an empty string, which callers take as absent.
std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

uint64_t parse_cache_size(const std::string& text) {
  std::size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  // Text without a leading digit gives 0, as does any suffix other than the three below: "32K"
  // gives 32768, "32KB" gives 0.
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
    // A missing index is skipped, not taken as the end of the list.
    if (level.empty()) continue;
    const std::string type = read_line(dir + "type");
    const uint64_t size = parse_cache_size(read_line(dir + "size"));
    if (level == "1" && type == "Data") machine.l1d = size;
    // Excluding only instruction caches accepts both "Unified" and "Data".
    if (level == "2" && type != "Instruction") machine.l2 = size;
    if (level == "3" && type != "Instruction") machine.l3 = size;
  }
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // Matches at the start of the line only; the first such line is enough, since the file repeats
    // it per processor.
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) machine.cpu = line.substr(line.find_first_not_of(' ', colon + 1));
    break;
  }
  if (machine.cpu.empty()) machine.cpu = "unknown";
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 0 here.
  machine.cores = cores > 0 ? static_cast<unsigned>(cores) : 0;
  return machine;
}

double load_average() {
  std::istringstream in(read_line("/proc/loadavg"));
  double load = -1;
  // A failed extraction can store 0 in load, which would look like an idle machine, so -1 is
  // returned explicitly.
  if (!(in >> load)) return -1;
  return load;
}

}  // namespace scale
