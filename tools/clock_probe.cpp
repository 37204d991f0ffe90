// clock_probe: estimates the clock of the CPU it runs on, in GHz, from how
// fast a chain of dependent integer additions runs (clock_chain.h). The main
// job runs it on the CPU of its runs before and after each run; the report
// turns the throughput of a run into cycles per query at that clock, which
// stays put when the clock of a shared machine drifts.
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock_chain.h"
#include "tools/getopt_error.h"

namespace {

namespace chain = filter_bench::clock_chain;

constexpr const char* PROG = "clock_probe";

constexpr const char* USAGE =
    "Usage: clock_probe [--reps N]\n"
    "Prints the clock of the CPU it runs on in GHz, four decimals, estimated\n"
    "from the speed of a chain of dependent additions (one cycle each): the\n"
    "median over N timed chains of 2,000,000 additions, after one untimed\n"
    "chain. Pin it to a CPU (taskset) to probe that CPU.\n"
    "\n"
    "  -r, --reps N   timed chains, 1 to 1000 (default 21)\n"
    "  -h, --help     print this help, and exit\n"
    "      --version  print the version, and exit\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", PROG, message.c_str(), PROG);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  enum { VERSION_OPTION = 256 };
  static const option LONG_OPTIONS[] = {{"reps", required_argument, nullptr, 'r'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION_OPTION},
                                        {nullptr, 0, nullptr, 0}};
  int reps = 21;
  opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv, ":r:h", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'r': {
        const std::string text = optarg;
        const bool digits = !text.empty() && text.size() <= 4 &&
                            std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        reps = digits ? std::stoi(text) : 0;
        if (reps < 1 || reps > 1000) return usage_error("invalid count '" + text + "': expected 1 to 1000");
        break;
      }
      case 'h': std::fputs(USAGE, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
      case VERSION_OPTION:
        std::printf("clock_probe (filter_bench) %s\n", FILTER_BENCH_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
      default: return usage_error(filter_bench::tools::getopt_error(c, argv));
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument '") + argv[optind] + "'");

  using Clock = std::chrono::steady_clock;
  uint64_t sum = chain::run(1, static_cast<uint64_t>(argc));  // warm-up, untimed
  std::vector<double> ghz;
  for (int rep = 0; rep < reps; ++rep) {
    const auto begin = Clock::now();
    sum = chain::run(sum, static_cast<uint64_t>(rep) | 1);
    const auto end = Clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - begin).count();
    ghz.push_back(static_cast<double>(chain::ADDS) / ns);
  }
  std::nth_element(ghz.begin(), ghz.begin() + reps / 2, ghz.end());
  // The sum is printed nowhere but must look used.
  asm volatile("" : : "r"(sum));
  std::printf("%.4f\n", ghz[static_cast<size_t>(reps / 2)]);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
