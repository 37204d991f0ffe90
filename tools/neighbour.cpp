// neighbour: loads the machine the way another job on it does, so that a
// benchmark can be tried beside one: random reads over a large shared array
// (misses that queue in the memory system) and a read-and-write stream (the
// memory bandwidth), from one thread pinned to each CPU it is given, for a
// given time or until a signal ends it. It prints what each thread did.
#include <getopt.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/getopt_error.h"

namespace {

// Turns the options into a set of CPUs and starts one worker per CPU, each running turns of random
// reads, stream passes or both until a shared stop flag is set. The main thread takes no part in
// the load: it sleeps in sigtimedwait until the deadline passes or an ending signal arrives, then
// sets the flag and joins the workers. The array of the random reads is filled before the workers
// start and is only read after that, so it needs no lock. Each worker writes its counts to its own
// record, which the main thread reads only after the join.
constexpr const char* PROG = "neighbour";

constexpr const char* USAGE =
    "Usage: neighbour [OPTION]...\n"
    "Loads the machine as a neighbour does: random reads over a large array that\n"
    "every thread shares and a stream that reads and writes a buffer of each\n"
    "thread's own, one thread pinned to each CPU given, for --seconds or until\n"
    "TERM, INT or HUP. Then prints one line per thread: what it read, how fast,\n"
    "and the CPUs it ran on.\n"
    "\n"
    "  --cpus LIST          the CPUs to load, e.g. 0-3,8 (default: every CPU this\n"
    "                       process may use)\n"
    "  --except LIST        leave these CPUs out (the one a benchmark is timed on)\n"
    "  --load KIND          random, stream or both (default both: each thread\n"
    "                       takes turns)\n"
    "  --bytes N            the shared array of the random reads (default 2^30)\n"
    "  --stream-bytes N     each thread's stream buffer (default 2^26)\n"
    "  --seconds S          end after S seconds, up to 86400 (default: run until\n"
    "                       a signal)\n"
    "  -h, --help           print this help, and exit\n"
    "      --version        print the version, and exit\n"
    "\n"
    "Numbers take the form 123 or 2^N. Exit status: 0 done (also when a signal\n"
    "ended it), 1 failure, 2 usage.\n";

// Returns the exit status for wrong usage, so that main can report and leave in one return
// statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", PROG, message.c_str(), PROG);
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", PROG, message.c_str());
  return 1;
}

// Takes plain digits or "2^N": "2^30" gives 1073741824. At most 19 digits are let through, and the
// largest such number is still below 2^64, so stoull cannot throw. On false, value is left as it
// was.
bool parse_number(const std::string& text, uint64_t& value) {
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (text.size() > 2 && text.compare(0, 2, "2^") == 0) {
    const std::string power = text.substr(2);
    if (!digits(power) || std::stoull(power) > 62) return false;
    value = uint64_t{1} << std::stoull(power);
    return true;
  }
  if (!digits(text)) return false;
  value = std::stoull(text);
  return true;
}

// "0-3,8" -> {0, 1, 2, 3, 8}; false when it is not such a list.
bool parse_cpus(const std::string& text, std::set<int>& cpus) {
  size_t start = 0;
  // The bound is inclusive so that an empty list, or the empty item after a trailing comma, still
  // gets a turn and is refused by parse_number. After the last item start is size + 1, which ends
  // the loop.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const size_t dash = item.find('-');
    uint64_t low = 0, high = 0;
    if (!parse_number(item.substr(0, dash), low) || item.compare(0, 2, "2^") == 0) return false;
    high = low;
    if (dash != std::string::npos && !parse_number(item.substr(dash + 1), high)) return false;
    // The limit keeps each number valid for CPU_SET later on, and keeps the insertion loop below
    // short.
    if (high < low || high >= CPU_SETSIZE) return false;
    for (uint64_t cpu = low; cpu <= high; ++cpu) cpus.insert(static_cast<int>(cpu));
    start = comma + 1;
  }
  return true;
}

// The reverse of parse_cpus: {0, 1, 2, 3, 8} gives "0-3,8". It relies on the set being sorted, and
// an empty set gives an empty string.
std::string cpu_list(const std::set<int>& cpus) {
  std::string out;
  for (auto it = cpus.begin(); it != cpus.end();) {
    const int low = *it;
    int high = low;
    // Leaves it at the first CPU past the run, which is why the outer loop has no step of its own.
    for (++it; it != cpus.end() && *it == high + 1; ++it) high = *it;
    if (!out.empty()) out += ',';
    out += std::to_string(low);
    if (high > low) out += '-' + std::to_string(high);
  }
  return out;
}

// Divides by 1024 until the value is below it or the unit is TiB. One decimal is shown only if the
// quotient is not whole: 1536 gives "1.5 KiB", 2^30 gives "1 GiB".
std::string bytes_text(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

enum class Load { random, stream, both };

// The result of one worker. main sets cpu before the thread starts; the rest belongs to the thread
// until it is joined, so no field needs to be atomic.
struct Work {
  int cpu = 0;
  uint64_t reads = 0;          // random reads done
  double read_seconds = 0;     // spent on them
  uint64_t streamed = 0;       // bytes the stream read and wrote
  double stream_seconds = 0;
  std::set<int> ran_on;        // what sched_getcpu said between turns
  std::string error;           // why the thread did not run
};

// Relaxed loads are enough in the workers: the flag guards no other data, and the results are
// handed over by join.
std::atomic<bool> stop{false};

// Independent reads at random positions: each address is known before the
// previous value arrives, so misses overlap as a busy neighbour's do.
uint64_t random_reads(const uint64_t* array, uint64_t words, uint64_t& state, uint64_t count) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // A xorshift step. A state of zero would stay zero for good, so the caller must start from
    // another value; a nonzero state never turns into zero.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The high half of the 128-bit product scales state to 0 .. words - 1 without a division: with
    // 512 words, a state of 2^63 gives index 256.
    sum += array[static_cast<uint64_t>((static_cast<unsigned __int128>(state) * words) >> 64)];
  }
  return sum;
}

// One pass over the buffer: the second half becomes the first plus one.
void stream_pass(uint64_t* buffer, uint64_t words) {
  // With an odd number of words the last one is not touched: 513 words give a half of 256, and the
  // pass writes indexes 256 to 511.
  const uint64_t half = words / 2;
  for (uint64_t i = 0; i < half; ++i) buffer[half + i] = buffer[i] + 1;
}

// The body of one worker. It pins itself first, so that the buffer is allocated and filled on the
// CPU it will load. If a step fails it leaves the reason in work.error and returns; the other
// workers carry on, and main reports it at the end.
void run_thread(Work& work, Load load, const uint64_t* array, uint64_t array_words, uint64_t stream_bytes) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(work.cpu, &set);
  // The pthread call returns the error number itself and does not report through errno.
  if (const int e = pthread_setaffinity_np(pthread_self(), sizeof set, &set); e != 0) {
    work.error = "cannot be pinned to CPU " + std::to_string(work.cpu) + ": " + std::strerror(e);
    return;
  }
  std::unique_ptr<uint64_t[]> buffer;
  // At least two words, so that half a buffer is never empty and the last word can be read at the
  // end.
  const uint64_t stream_words = std::max<uint64_t>(stream_bytes / 8, 2);
  if (load != Load::random) {
    // Without nothrow a failed allocation would throw out of the thread function and terminate the
    // whole process.
    buffer.reset(new (std::nothrow) uint64_t[stream_words]);
    if (!buffer) {
      work.error = "cannot allocate its stream buffer of " + bytes_text(stream_bytes);
      return;
    }
    std::fill_n(buffer.get(), stream_words, uint64_t{1});  // touched here, on this CPU's node
  }
  using Clock = std::chrono::steady_clock;
  // The CPU number gives each thread its own sequence of positions. It only changes the upper 32
  // bits, and the lower ones are not zero, so the state starts nonzero as random_reads needs.
  uint64_t state = 0x9e3779b97f4a7c15ull ^ (static_cast<uint64_t>(work.cpu) << 32 | 1);
  uint64_t sink = 0;
  constexpr uint64_t READS_PER_TURN = uint64_t{1} << 16;  // a few ms, then the stop flag is looked at
  while (!stop.load(std::memory_order_relaxed)) {
    work.ran_on.insert(sched_getcpu());
    if (load != Load::stream) {
      const auto begin = Clock::now();
      sink += random_reads(array, array_words, state, READS_PER_TURN);
      work.read_seconds += std::chrono::duration<double>(Clock::now() - begin).count();
      work.reads += READS_PER_TURN;
    }
    // The flag is looked at again because a pass over a large buffer can take long, and the end
    // should not have to wait for one more.
    if (load != Load::random && !stop.load(std::memory_order_relaxed)) {
      const auto begin = Clock::now();
      stream_pass(buffer.get(), stream_words);
      work.stream_seconds += std::chrono::duration<double>(Clock::now() - begin).count();
      // Each of the stream_words / 2 steps reads 8 bytes and writes 8: a buffer of 512 words
      // counts 256 * 16 = 4096 bytes a pass.
      work.streamed += stream_words / 2 * 16;
    }
  }
  // Reading a stored word makes the stream's result count as used, too. There is no buffer when
  // the load is random reads alone.
  if (buffer) sink += buffer[stream_words - 1];
  static std::atomic<uint64_t> keep{0};
  keep.fetch_add(sink, std::memory_order_relaxed);  // the reads are not optimised away
}

}  // namespace

int main(int argc, char** argv) {
  // Values from 256 up cannot clash with 'h', ':' or '?', which getopt_long also returns.
  enum { CPUS = 256, EXCEPT, LOAD, BYTES, STREAM_BYTES, SECONDS, VERSION_OPTION };
  static const option LONG_OPTIONS[] = {{"cpus", required_argument, nullptr, CPUS},
                                        {"except", required_argument, nullptr, EXCEPT},
                                        {"load", required_argument, nullptr, LOAD},
                                        {"bytes", required_argument, nullptr, BYTES},
                                        {"stream-bytes", required_argument, nullptr, STREAM_BYTES},
                                        {"seconds", required_argument, nullptr, SECONDS},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION_OPTION},
                                        {nullptr, 0, nullptr, 0}};
  // The CPUs this process may use serve twice: as the default for --cpus and as the check on what
  // it names.
  cpu_set_t allowed_set;
  if (sched_getaffinity(0, sizeof allowed_set, &allowed_set) != 0)
    return failure(std::string("cannot read the CPUs it may use: ") + std::strerror(errno));
  std::set<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed_set)) allowed.insert(cpu);

  std::set<int> cpus = allowed, except;
  Load load = Load::both;
  uint64_t bytes = uint64_t{1} << 30, stream_bytes = uint64_t{1} << 26;
  double seconds = 0;  // 0: until a signal
  // Silences getopt's own messages. The leading ':' in the option string makes a missing argument
  // return ':' instead of '?', so that getopt_error can tell the two apart.
  opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1;) {
    // optarg is null for options without an argument, and a string must not be built from a null
    // pointer.
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case CPUS:
        // Drops the default, or the list of an earlier --cpus: the last one given counts.
        cpus.clear();
        if (!parse_cpus(arg, cpus)) return usage_error("--cpus: '" + arg + "' is not a list of CPUs such as 0-3,8");
        for (const int cpu : cpus)
          if (!allowed.count(cpu))
            return usage_error("--cpus: CPU " + std::to_string(cpu) + " is not one this process may use (" +
                               cpu_list(allowed) + ")");
        break;
      case EXCEPT:
        except.clear();
        if (!parse_cpus(arg, except)) return usage_error("--except: '" + arg + "' is not a list of CPUs such as 0-3,8");
        break;
      case LOAD:
        if (arg == "random") load = Load::random;
        else if (arg == "stream") load = Load::stream;
        else if (arg == "both") load = Load::both;
        else return usage_error("--load: '" + arg + "' is not random, stream or both");
        break;
      case BYTES:
        if (!parse_number(arg, bytes) || bytes < 4096 || bytes > (uint64_t{1} << 40))
          return usage_error("--bytes: '" + arg + "' is not a size from 4096 to 2^40");
        break;
      case STREAM_BYTES:
        if (!parse_number(arg, stream_bytes) || stream_bytes < 4096 || stream_bytes > (uint64_t{1} << 40))
          return usage_error("--stream-bytes: '" + arg + "' is not a size from 4096 to 2^40");
        break;
      case SECONDS: {
        char* end = nullptr;
        // strtod sets errno when the value is out of range but does not clear it on success.
        errno = 0;
        seconds = std::strtod(arg.c_str(), &end);
        // Written as !(seconds > 0) so that "nan" is refused as well, since it compares false with
        // everything.
        if (arg.empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 86400)
          return usage_error("--seconds: '" + arg + "' is not a time from above 0 to 86400");
        break;
      }
      case 'h': std::fputs(USAGE, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
      case VERSION_OPTION:
        std::printf("neighbour (filter_bench) %s\n", FILTER_BENCH_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
      default: return usage_error(filter_bench::tools::getopt_error(c, argv));
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
  // Done after all options are read, so --cpus and --except work in either order. Leaving out a
  // CPU that is not in the set changes nothing.
  for (const int cpu : except) cpus.erase(cpu);
  if (cpus.empty()) return usage_error("no CPU left to load (--cpus without --except)");

  // The signals that end it are taken by this thread alone, at sigtimedwait:
  // blocked before the workers start, so that they inherit the mask.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  // From here on an ending signal stays pending, even while the array is being filled, until the
  // first sigtimedwait picks it up.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  std::unique_ptr<uint64_t[]> array;
  const uint64_t array_words = bytes / 8;
  if (load != Load::stream) {
    array.reset(new (std::nothrow) uint64_t[array_words]);
    if (!array) return failure("cannot allocate the array of " + bytes_text(bytes) + "; give a smaller --bytes");
    // Writing each word gives every page memory of its own. Pages never written would all read
    // from one shared zero page on Linux, and the reads would hardly miss.
    for (uint64_t i = 0; i < array_words; ++i) array[i] = i;
  }
  const char* kind = load == Load::random ? "random reads" : load == Load::stream ? "a stream" : "random reads and a stream";
  std::string what = std::string(kind) + " on CPUs " + cpu_list(cpus);
  if (load != Load::stream) what += ", a shared array of " + bytes_text(bytes);
  if (load != Load::random) what += ", " + bytes_text(stream_bytes) + " of stream each";
  char until[64] = "until TERM, INT or HUP";
  if (seconds > 0) std::snprintf(until, sizeof until, "for %g s", seconds);
  std::fprintf(stderr, "%s: %s, %s\n", PROG, what.c_str(), until);
  std::fflush(stderr);

  // Sized once and not resized afterwards, because the threads hold references to its elements.
  std::vector<Work> work(cpus.size());
  std::vector<std::thread> threads;
  size_t index = 0;
  try {
    for (const int cpu : cpus) {
      work[index].cpu = cpu;
      threads.emplace_back(run_thread, std::ref(work[index]), load, array.get(), array_words, stream_bytes);
      // Moves on only after the thread has started, so in the handler below work[index] is the one
      // that failed.
      ++index;
    }
  } catch (const std::system_error& e) {
    // The threads already running must be joined before the return: destroying a joinable
    // std::thread terminates the process, and they still use array and work.
    stop.store(true);
    for (std::thread& t : threads) t.join();
    return failure(std::string("cannot start a thread for CPU ") + std::to_string(work[index].cpu) + ": " + e.what());
  }

  int ended_by = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // With no time limit the wait simply times out each second and the loop goes round again.
    timespec wait{1, 0};
    if (seconds > 0) {
      // Worked out afresh on each round, so a wait that returns early does not lengthen the run.
      const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      wait.tv_sec = static_cast<time_t>(left);
      // The fraction goes into nanoseconds: 2.25 s left gives tv_sec 2 and tv_nsec 250000000.
      wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
    }
    // Returns the signal's number, or -1 on a timeout or an interruption, which leads to another
    // round.
    const int got = sigtimedwait(&ending, nullptr, &wait);
    if (got > 0) {
      ended_by = got;
      break;
    }
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();

  int status = 0;
  for (const Work& w : work) {
    if (!w.error.empty()) {
      std::fprintf(stderr, "%s: the thread for CPU %d %s\n", PROG, w.cpu, w.error.c_str());
      status = 1;
      continue;
    }
    std::string line = "cpu " + std::to_string(w.cpu) + ":";
    char part[160];
    if (load != Load::stream) {
      // The time per read is an average over overlapping reads, so it can be well below the
      // latency of one miss: 65536 reads in 0.00065536 s print as 10.00 ns. A thread stopped
      // before its first turn has no reads and prints 0.00.
      std::snprintf(part, sizeof part, " %llu random reads (%.2f ns each)", static_cast<unsigned long long>(w.reads),
                    w.reads ? w.read_seconds * 1e9 / static_cast<double>(w.reads) : 0.0);
      line += part;
    }
    if (load != Load::random) {
      // The amount is shown in binary units, but the rate in GB of 10^9 bytes. The comma appears
      // only when the random reads come before it on the line.
      std::snprintf(part, sizeof part, "%s %s streamed (%.2f GB/s)", load == Load::both ? "," : "",
                    bytes_text(w.streamed).c_str(),
                    w.stream_seconds > 0 ? static_cast<double>(w.streamed) / w.stream_seconds / 1e9 : 0.0);
      line += part;
    }
    line += "; ran on CPU " + cpu_list(w.ran_on);
    std::printf("%s\n", line.c_str());
  }
  // sigabbrev_np gives the name without its prefix, such as TERM. An ending by signal leaves the
  // status at 0.
  if (ended_by != 0) std::fprintf(stderr, "%s: ended by SIG%s\n", PROG, sigabbrev_np(ended_by));
  // Output is buffered, so a failed write, for example to a full disk, may show only here.
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
