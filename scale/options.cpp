/*
 * Turns the command line of filter_scale into an Options and builds the help text that goes with
 * it. parse_options walks the arguments with getopt_long, checks each value as it comes and stops
 * at the first bad one with a message in error. Checks that involve several options wait until the
 * walk is over, because options may come in any order; settings_measure_something makes the last
 * of them. The help text takes its variant and timing sections from the tables of variants and
 * regimes, so a new table row shows up there by itself. sizes_of reads max_bits and not
 * max_bits_l3, so a limit given as NxL3 must be turned into bits before it is called.
 */
#include "scale/options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "scale/runs.h"

namespace filter_bench::scale {
namespace {

// Sizes are parsed as 64-bit numbers and then stored in uint32_t; checking against this limit
// first keeps those casts from cutting off high bits.
constexpr uint64_t MAX_BITS = 4294967295ull;  // positions are 32-bit

// The text before the rows of the variants and the text after them.
const char* const USAGE_HEAD =
    "Usage: filter_scale [OPTION]...\n"
    "Measures the filters and their peers where memory accesses cost time: large\n"
    "filters, many small ones, equal memory with each filter's best k, and false\n"
    "positives against bits per key, beside the machine's limits (random reads\n"
    "over arrays of the same sizes, one lookup2 and one XXH3-64 hash), each rate\n"
    "with its 95 % interval. Writes scale_sizes.csv, scale_many.csv,\n"
    "scale_equal.csv, scale_fp.csv and (timed from threads) scale_threads.csv\n"
    "into the working directory; progress goes to standard error.\n"
    "\n"
    "  --modes LIST           any of sizes,many,equal,fp (default: all of them)\n"
    "  --variants LIST        any of the variants below (default: all built)\n"
    "\n"
    "variants\n";

// The marker @TIMINGS@ stands where build_usage puts the lines of timing_lines. It has no newline
// of its own because those lines end with one. The marker must stay in the text: without it find
// gives npos and replace throws.
const char* const USAGE_TAIL =
    "\n"
    "sizes: one filter per size, n = m / bits-per-key keys inserted\n"
    "  --min-bits M           smallest m in bits (default 2^16)\n"
    "  --max-bits M           largest m in bits, at most 2^32-1 (default 2^30), or\n"
    "                         NxL3: N times this machine's L3 size; always the\n"
    "                         last size\n"
    "  --size-step S          sizes grow by S from --min-bits (default 4)\n"
    "  --sizes LIST           these m values instead of the series above\n"
    "  --bits-per-key B       bits per inserted key, at least 1 (default 10)\n"
    "  --k VARIANT=K          k of a variant with a fixed k, in sizes and fp\n"
    "\n"
    "many: filters of filter_bench's shape, each over its own keys, each query to\n"
    "one filter picked uniformly (many_uniform) or 80 % to 20 % (many_skewed)\n"
    "  --many-m M             bits per filter (default 23003)\n"
    "  --many-n N             keys per filter (default 2000)\n"
    "  --many-k K             k (default 8; twinbit runs K/2 words)\n"
    "  --many-bytes BYTES     bytes of all the filters' arrays (default 4 x L3),\n"
    "                         at least two filters' worth\n"
    "\n"
    "equal: at each bits per key one filter of n keys per variant, each with the\n"
    "k its false-positive model finds best (a filter that sizes itself, its own)\n"
    "  --equal-bits-per-key LIST (default 8,12,16,20), each value once\n"
    "  --equal-keys N         keys per filter (default: 10,000,000, or more until\n"
    "                         the smallest filter is larger than L3)\n"
    "\n"
    "fp: the false-positive rate against bits per key, untimed\n"
    "  --fp-bits M            filter size (default 5000000, not a power of two:\n"
    "                         LevelDB's probing is at its worst there)\n"
    "  --fp-bits-per-key LIST (default 4,6,8,10,12,16,20)\n"
    "  --fp-keys N            absent keys per rate, in every mode (default\n"
    "                         1000000, and 10000000 in equal)\n"
    "\n"
    "timing: the series of a group of sizes (as many as half of --build-memory\n"
    "holds, with their floors) take turns, one repetition each per round, each\n"
    "after an untimed quarter of one, in a new order every round; a round whose\n"
    "floors are slower than in the group's other rounds by more than half the\n"
    "noise target, and stand out of them, is left out of the figures\n"
    "@TIMINGS@"
    "  --repetitions R        rounds, each one timed repetition per figure, at\n"
    "                         least 5 (default 5)\n"
    "  --repetition-ms T      each at least T ms, at least 10 (default 10)\n"
    "  --noise-target P[%]    a row with a mix whose median is less sure than P %\n"
    "                         (the width of its interval over the rounds kept,\n"
    "                         at 5 rounds max - min over the median) gets the\n"
    "                         further rounds that can narrow it (to 9, 12, 14,\n"
    "                         17, 20); still so, or with fewer than 3 rounds\n"
    "                         kept, it is marked noisy (default 10)\n"
    "  --round-budget S       seconds the further rounds of the whole run may\n"
    "                         take; those of a group of sizes at most as long\n"
    "                         as its rounds took and half of what the run has\n"
    "                         left (default 60; 0: none)\n"
    "  --no-counters          no hardware counts (perf_event_open)\n"
    "  --cpu N                run the timed rounds pinned to cpu N, one of the\n"
    "                         CPUs this process was started on\n"
    "  --huge-pages on|off    arrays of 2 MiB and more (filters and floors) placed\n"
    "                         for transparent huge pages (default on)\n"
    "  --build-threads T      filters built side by side, 1 to 64 (default half\n"
    "                         the processors, at most 8);\n"
    "                         their insert times are taken so\n"
    "  --build-memory BYTES   what the filters of one size (their arrays and\n"
    "                         objects, with their floor) may hold at once, and\n"
    "                         the builds beside them, their copies of keys\n"
    "                         included (default 13 x 2^28, 3.25 GiB); a filter\n"
    "                         whose build alone needs more builds alone\n"
    "\n"
    "threads: the largest sizes and the many filters also timed from T threads\n"
    "at once (independent and batched), each pinned to its own CPU (the --cpu\n"
    "one first), all querying the same filters with keys of their own, beside\n"
    "random and streaming reads of the same bytes from T threads; written to\n"
    "scale_threads.csv\n"
    "  --threads LIST         thread counts, numbers or all (every CPU this\n"
    "                         program may use), or none (default 1, the powers\n"
    "                         of two, and all)\n"
    "  --threads-min-bits M   sizes of at least M bits, or NxL3 (default 4xL3,\n"
    "                         or the largest size when that is smaller)\n"
    "  --threads-modes LIST   any of sizes,many (default both)\n"
    "\n"
    "  --seed S               key generator seed\n"
    "  -h, --help             this text\n"
    "\n"
    "Every mode is planned before the first one runs: a usage error, a mode that\n"
    "would measure nothing and a size whose filters pass --build-memory or the\n"
    "memory this process may use (the machine's, its cgroup's, ulimit -v) are\n"
    "refused before anything is measured.\n"
    "Numbers take the form 123 or 2^N. Exit status: 0 done, 1 failure (an\n"
    "allocation that fails anyway, an inserted key answered 0), 2 usage.\n";

// The lines of --timing: the regimes' names and, below them, each one's
// help, wrapped as the rest of the text is.
std::string timing_lines() {
  // The option name is padded by hand so that its help starts in column 25, the same column as
  // indent below and as the hand-wrapped text around it.
  std::string text = "  --timing LIST          any of ";
  for (const Regime& r : regimes()) {
    // The address tells the first regime from the rest, so r must stay a reference into the table;
    // with a copy the list would start with a comma.
    if (&r != regimes().data()) text += ',';
    text += r.name;
  }
  text += " (default all):\n";
  // indent is the width of the option column, width the longest line allowed, indent included.
  constexpr std::size_t indent = 25, width = 79;
  for (const Regime& r : regimes()) {
    std::string line(indent, ' ');
    std::string word;
    // Reading the help back word by word drops its own spacing, so a regime's help can be written
    // in the table without regard to line breaks.
    std::istringstream words(std::string(r.name) + ": " + r.help);
    while (words >> word) {
      // Breaks before a word that would pass column 79, counting the space in front of it: on a
      // line of 70 characters a word of 8 still fits (70 + 1 + 8 = 79), one of 9 starts a new
      // line. The first test keeps a word too long for any line from leaving an empty line before
      // it.
      if (line.size() > indent && line.size() + 1 + word.size() > width) {
        text += line + "\n";
        line.assign(indent, ' ');
      }
      if (line.size() > indent) line += ' ';
      line += word;
    }
    // The loop writes a line out when the next word does not fit, so the last line is still
    // pending here.
    text += line + "\n";
  }
  return text;
}

// Joins head, variant rows and tail. It goes through all_rows, so variants that are not in this
// build are listed too, marked as not built, and a user can see which package they need.
std::string build_usage() {
  std::string text = USAGE_HEAD;
  for (const Variant& v : all_rows()) {
    std::string line = "  ";
    line += v.name;
    // Pads the name to column 25, where the help starts. resize also cuts, so a variant name
    // longer than 23 characters would lose its end here.
    line.resize(25, ' ');
    line += v.help;
    // An empty package name means there is nothing to mention; a row without a build function gets
    // ", not built" after its package.
    if (v.package[0] != '\0') line += std::string(" (") + v.package + (v.build ? ")" : ", not built)");
    text += line + "\n";
  }
  std::string tail = USAGE_TAIL;
  const std::size_t at = tail.find("@TIMINGS@");
  // 9 is the length of the marker @TIMINGS@; change both together.
  tail.replace(at, 9, timing_lines());
  return text + tail;
}

// Looks among all rows, built or not, where find_variant may find nothing. parse_options compares
// the two to tell a misspelt variant from one left out of this build. nullptr when no row has the
// name.
const Variant* find_row(const std::string& name) {
  for (const Variant& v : all_rows())
    if (name == v.name) return &v;
  return nullptr;
}

// 'text', built by appending (g++ 12 warns falsely on "'" + std::string).
std::string in_quotes(const std::string& text) {
  std::string out(1, '\'');
  out += text;
  out += '\'';
  return out;
}

// Cuts a list at its commas. An empty text gives no items, which is why callers test for an empty
// result after their loop. An empty item in the middle is kept ("a,,b" gives three items) and left
// to the caller to refuse, but a comma at the very end adds nothing: "a," gives just "a".
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

// Reads 123 or 2^N into value; 2^16 gives 65536. A leading sign is refused first because strtoull
// would accept "-1" and wrap it to 2^64 - 1. On false, value may already have been overwritten
// ("12x" leaves 12 there), so callers must not go on with it.
bool parse_u64(const std::string& text, uint64_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const std::size_t caret = text.find('^');
  // The strto functions set errno on failure but do not clear it on success, so an old error would
  // make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  if (caret != std::string::npos) {
    if (text.substr(0, caret) != "2") return false;
    const std::string exponent = text.substr(caret + 1);
    const unsigned long e = std::strtoul(exponent.c_str(), &end, 10);
    // The test for an empty exponent is needed because strtoul of "" stops at the terminator and
    // looks like a full parse of 0, so "2^" would give 1. An exponent above 63 would make the
    // shift below undefined.
    if (exponent.empty() || *end != '\0' || e > 63) return false;
    value = uint64_t{1} << e;
    return true;
  }
  value = std::strtoull(text.c_str(), &end, 10);
  // Out of range shows in errno, trailing characters in *end; both must be ruled out, as strtoull
  // returns a value in either case.
  return errno == 0 && *end == '\0';
}

// Whether text is a number in either form that 64 bits cannot hold.
bool too_large(const std::string& text) {
  // Digits and nothing else, so that text which is no number at all is reported as such and not as
  // too large.
  auto digits = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (text.rfind("2^", 0) == 0) {
    const std::string e = text.substr(2);
    // The length is tested before std::stoul is reached, so a very long exponent cannot make it
    // throw. 2^64 is too large, 2^63 is not.
    return digits(e) && (e.size() > 2 || std::stoul(e) > 63);
  }
  if (!digits(text)) return false;
  errno = 0;
  std::strtoull(text.c_str(), nullptr, 10);
  return errno == ERANGE;
}

constexpr const char* TOO_LARGE = " does not fit in 64 bits (at most 2^64 - 1, 18446744073709551615)";

// Accepts a number that uses up the whole text. strtod also reads "inf" and "nan", hence the
// isfinite test: a NaN would pass range checks of the form v < low || v > high, as both
// comparisons are false. As with parse_u64, value is written even when the result is false.
bool parse_double(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && errno == 0 && *end == '\0' && std::isfinite(value);
}

// Values start at 256, above any character, so they cannot collide with 'h' or with the ':' and
// '?' that getopt_long itself returns.
enum : int {
  OPT_MODES = 256, OPT_VARIANTS, OPT_MIN_BITS, OPT_MAX_BITS, OPT_BITS_PER_KEY, OPT_K,
  OPT_MANY_M, OPT_MANY_N, OPT_MANY_K, OPT_MANY_BYTES, OPT_FP_BITS, OPT_FP_BPK, OPT_FP_KEYS,
  OPT_TIMING, OPT_REPETITIONS, OPT_SIZE_STEP, OPT_SIZES, OPT_EQUAL_BPK, OPT_EQUAL_KEYS, OPT_CPU, OPT_BUILD_THREADS, OPT_BUILD_MEMORY, OPT_HUGE_PAGES, OPT_REPETITION_MS, OPT_NO_COUNTERS, OPT_SEED,
  OPT_NOISE_TARGET, OPT_ROUND_BUDGET, OPT_THREADS, OPT_THREADS_MIN_BITS, OPT_THREADS_MODES,
};

// The flag column is nullptr throughout, which makes getopt_long return the last column for the
// switch in parse_options. A new option needs an enum value, a row here and a case there. The row
// of zeros ends the table and must stay last.
const option LONG_OPTIONS[] = {
    {"modes", required_argument, nullptr, OPT_MODES},
    {"variants", required_argument, nullptr, OPT_VARIANTS},
    {"min-bits", required_argument, nullptr, OPT_MIN_BITS},
    {"max-bits", required_argument, nullptr, OPT_MAX_BITS},
    {"size-step", required_argument, nullptr, OPT_SIZE_STEP},
    {"sizes", required_argument, nullptr, OPT_SIZES},
    {"bits-per-key", required_argument, nullptr, OPT_BITS_PER_KEY},
    {"k", required_argument, nullptr, OPT_K},
    {"many-m", required_argument, nullptr, OPT_MANY_M},
    {"many-n", required_argument, nullptr, OPT_MANY_N},
    {"many-k", required_argument, nullptr, OPT_MANY_K},
    {"many-bytes", required_argument, nullptr, OPT_MANY_BYTES},
    {"fp-bits", required_argument, nullptr, OPT_FP_BITS},
    {"fp-bits-per-key", required_argument, nullptr, OPT_FP_BPK},
    {"fp-keys", required_argument, nullptr, OPT_FP_KEYS},
    {"timing", required_argument, nullptr, OPT_TIMING},
    {"equal-bits-per-key", required_argument, nullptr, OPT_EQUAL_BPK},
    {"equal-keys", required_argument, nullptr, OPT_EQUAL_KEYS},
    {"repetitions", required_argument, nullptr, OPT_REPETITIONS},
    {"repetition-ms", required_argument, nullptr, OPT_REPETITION_MS},
    {"noise-target", required_argument, nullptr, OPT_NOISE_TARGET},
    {"round-budget", required_argument, nullptr, OPT_ROUND_BUDGET},
    {"no-counters", no_argument, nullptr, OPT_NO_COUNTERS},
    {"cpu", required_argument, nullptr, OPT_CPU},
    {"huge-pages", required_argument, nullptr, OPT_HUGE_PAGES},
    {"build-threads", required_argument, nullptr, OPT_BUILD_THREADS},
    {"build-memory", required_argument, nullptr, OPT_BUILD_MEMORY},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"threads", required_argument, nullptr, OPT_THREADS},
    {"threads-min-bits", required_argument, nullptr, OPT_THREADS_MIN_BITS},
    {"threads-modes", required_argument, nullptr, OPT_THREADS_MODES},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// For messages: a stream prints 10 as "10" and 12.5 as "12.5", where std::to_string would add
// zeros up to six decimals.
std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// 0 stands for "not given"; --fp-keys takes no value below 1000, so a user cannot ask for it by
// accident. A given value holds for whichever mode is asked about.
uint64_t Options::fp_keys_of(Mode mode) const {
  if (fp_keys != 0) return fp_keys;
  // At 20 bits per key bf answers 1 to about 1 in 10,000: 1,000,000 keys
  // leave it about 80 false positives (22 % at 95 %), 10,000,000 about 800.
  return mode == Mode::equal ? 10000000 : 1000000;
}

bool Options::runs(Mode mode) const { return std::find(modes.begin(), modes.end(), mode) != modes.end(); }

// A mode is timed from threads when it is itself chosen, is among threads_modes and --threads none
// was not given; naming it in --threads-modes does not make it run.
bool Options::from_threads(Mode mode) const {
  return !threads_off && runs(mode) &&
         std::find(threads_modes.begin(), threads_modes.end(), mode) != threads_modes.end();
}

// Built on the first call and kept until the program ends, so the pointer stays valid and must not
// be freed by the caller.
const char* usage_text() {
  static const std::string text = build_usage();
  return text.c_str();
}

// The sizes from min_bits up, each step times the last, closed by max_bits even where the series
// would step over it: 64, 1000 and 4 give 64, 256, 1000. The strict < keeps max_bits from
// appearing twice when the series lands on it. min_bits must be at least 1 and step at least 2, or
// the loop does not end; m is 64 bits wide so that the product past a 32-bit maximum does not wrap
// back below it.
std::vector<uint32_t> size_series(uint64_t min_bits, uint64_t max_bits, uint32_t step) {
  std::vector<uint32_t> sizes;
  for (uint64_t m = min_bits; m < max_bits; m *= step) sizes.push_back(static_cast<uint32_t>(m));
  sizes.push_back(static_cast<uint32_t>(max_bits));
  return sizes;
}

// A list from --sizes replaces the series altogether; parse_options has sorted it, so both ways
// the largest size comes last.
std::vector<uint32_t> sizes_of(const Options& options) {
  return options.size_list.empty() ? size_series(options.min_bits, options.max_bits, options.size_step) : options.size_list;
}

// Fills o from argv. On false, error holds the message and o may hold part of the settings, so it
// should not be used. Options not given keep what o held before. An option that takes a list
// clears its earlier value first, so the last one given counts; --k is different and adds to what
// is there.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  // Starts the scan at argv[1] whatever an earlier scan left in getopt's globals. opterr = 0 stops
  // getopt from printing its own messages, as the caller gets them through error.
  optind = 1;
  opterr = 0;
  // Returns false so that a case can set the message and leave in one statement.
  auto bad = [&](const char* option, const std::string& why) {
    error = std::string(option) + ": " + why;
    return false;
  };
  // Reads optarg as a number from low to high. A number past 64 bits is well formed, so it should
  // get the range message: v becomes UINT64_MAX, which is above any high used here. --many-n 2^64
  // thus answers "2^64 is outside 1 to 100000000". into is written once the checks have passed,
  // and high must fit 32 bits for the cast to be exact.
  auto u32 = [&](const char* option, uint64_t low, uint64_t high, uint32_t& into) {
    uint64_t v = 0;
    if (!parse_u64(optarg, v) && !too_large(optarg)) return bad(option, in_quotes(optarg) + " is not a number");
    if (too_large(optarg)) v = UINT64_MAX;
    if (v < low || v > high)
      return bad(option, std::string(optarg) + " is outside " + std::to_string(low) + " to " + std::to_string(high));
    into = static_cast<uint32_t>(v);
    return true;
  };
  const char* series_option = nullptr;  // the last of --min-bits, --max-bits, --size-step given
  // The ':' at the front of ":h" makes a missing value come back as ':' and not as '?', so the two
  // errors get messages of their own.
  for (int c; (c = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1;) {
    if (c == OPT_MIN_BITS) series_option = "--min-bits";
    if (c == OPT_MAX_BITS) series_option = "--max-bits";
    if (c == OPT_SIZE_STEP) series_option = "--size-step";
    uint64_t v = 0;
    uint32_t v32 = 0;
    switch (c) {
      // Just noted: the scan goes on, so a bad option after it still makes the call fail.
      case 'h': o.help = true; break;
      case OPT_MODES: {
        // Collects flags by Mode value and then reads them off in table order, so the order given
        // does not matter and repeats fall away: fp,sizes,fp gives sizes, fp. An empty list passes
        // here and is refused by settings_measure_something.
        std::vector<bool> chosen(modes().size(), false);
        for (const std::string& name : split(optarg)) {
          const ModeRow* row = find_mode(name);
          if (row == nullptr) return bad("--modes", "unknown mode " + in_quotes(name) + " (" + mode_names() + ")");
          chosen[static_cast<std::size_t>(row->mode)] = true;
        }
        o.modes.clear();
        for (const ModeRow& row : modes())
          if (chosen[static_cast<std::size_t>(row.mode)]) o.modes.push_back(row.mode);
        break;
      }
      case OPT_VARIANTS:
        o.variants.clear();
        for (const std::string& name : split(optarg)) {
          // A name that find_variant does not know but find_row does belongs to a variant outside
          // this build, and the message then names the package it needs.
          if (find_variant(name) == nullptr) {
            const Variant* row = find_row(name);
            return bad("--variants", "unknown variant " + in_quotes(name) +
                                         (row ? std::string(" (built without ") + row->package + ")" : ""));
          }
          o.variants.push_back(name);
        }
        if (o.variants.empty()) return bad("--variants", "no variant given");
        break;
      case OPT_MIN_BITS:
        if (!parse_u64(optarg, v) || v < 64 || v > MAX_BITS) return bad("--min-bits", "needs 64 to 4294967295");
        o.min_bits = v;
        break;
      case OPT_MAX_BITS: {
        const std::string text = optarg;
        const std::size_t x = text.find("xL3");
        // Accepts xL3 only at the end of the text, so "4xL3" gives 4 and "4xL3x" falls through to
        // parse_u64, which refuses it.
        if (x != std::string::npos && x + 3 == text.size()) {
          if (!parse_u64(text.substr(0, x), v) || v < 1 || v > 64) return bad("--max-bits", "NxL3 needs N from 1 to 64");
          // Keeps the factor, since the L3 size is not known here. A non-zero max_bits_l3 means
          // that max_bits does not count yet.
          o.max_bits_l3 = static_cast<uint32_t>(v);
          break;
        }
        if (!parse_u64(optarg, v) || v < 64 || v > MAX_BITS)
          return bad("--max-bits", "needs 64 to 4294967295 (positions are 32-bit) or NxL3");
        o.max_bits = v;
        // Cancels an earlier NxL3, so that the last --max-bits given wins.
        o.max_bits_l3 = 0;
        break;
      }
      case OPT_SIZE_STEP:
        // A step of 1 would keep size_series from ever reaching its end.
        if (!parse_u64(optarg, v) || v < 2 || v > 1024) return bad("--size-step", "needs 2 to 1024");
        o.size_step = static_cast<uint32_t>(v);
        break;
      case OPT_SIZES:
        o.size_list.clear();
        for (const std::string& item : split(optarg)) {
          if (!parse_u64(item, v) || v < 64 || v > MAX_BITS)
            return bad("--sizes", in_quotes(item) + " is not a size from 64 to 4294967295 bits");
          if (std::find(o.size_list.begin(), o.size_list.end(), v) != o.size_list.end())
            return bad("--sizes", in_quotes(item) + " is given twice");
          o.size_list.push_back(static_cast<uint32_t>(v));
        }
        if (o.size_list.empty()) return bad("--sizes", "no size given");
        // The order matters further down: front and back are taken as the smallest and largest
        // size.
        std::sort(o.size_list.begin(), o.size_list.end());
        break;
      case OPT_BITS_PER_KEY:
        if (!parse_double(optarg, o.bits_per_key) || o.bits_per_key < 1 || o.bits_per_key > 1e6)
          return bad("--bits-per-key", "needs a number from 1 to 1000000");
        break;
      case OPT_K: {
        const std::string arg = optarg;
        const std::size_t eq = arg.find('=');
        // Without a '=' eq is npos and name is the whole argument, which is why eq is tested
        // before the text after it is used.
        const std::string name = arg.substr(0, eq);
        const Variant* row = find_variant(name);
        if (eq == std::string::npos || row == nullptr || std::string(row->k_policy) != "fixed") {
          std::string fixed;
          for (const Variant& v : variants())
            if (std::string(v.k_policy) == "fixed") fixed += (fixed.empty() ? "" : ", ") + std::string(v.name);
          return bad("--k", "needs VARIANT=K with VARIANT one of " + fixed +
                                (row ? " (" + name + " picks its own k)" : ""));
        }
        if (!parse_u64(arg.substr(eq + 1), v) || v < 1 || v > 99) return bad("--k", "K must be 1 to 99");
        // One entry per variant: repeated --k options for different variants add up, and for the
        // same variant the last one wins.
        o.k[name] = static_cast<uint32_t>(v);
        break;
      }
      case OPT_MANY_M: if (!u32("--many-m", 64, MAX_BITS, o.many_m)) return false; break;
      case OPT_MANY_N: if (!u32("--many-n", 1, 100000000, o.many_n)) return false; break;
      case OPT_MANY_K: if (!u32("--many-k", 1, 99, o.many_k)) return false; break;
      case OPT_MANY_BYTES:
        if (!parse_u64(optarg, v) || v == 0 || v > (uint64_t{1} << 36)) return bad("--many-bytes", "needs 1 to 2^36");
        o.many_bytes = v;
        break;
      case OPT_FP_BITS: if (!u32("--fp-bits", 64, MAX_BITS, o.fp_bits)) return false; break;
      case OPT_FP_BPK:
        o.fp_bits_per_key.clear();
        for (const std::string& item : split(optarg)) {
          double b = 0;
          if (!parse_double(item, b) || b < 1 || b > 1e6)
            return bad("--fp-bits-per-key", in_quotes(item) + " is not a number from 1 to 1000000");
          // Compares parsed values and not their text, so 8 and 8.0 count as the same.
          if (std::find(o.fp_bits_per_key.begin(), o.fp_bits_per_key.end(), b) != o.fp_bits_per_key.end())
            return bad("--fp-bits-per-key", number_text(b) + " given twice: the same cell would be measured again");
          o.fp_bits_per_key.push_back(b);
        }
        if (o.fp_bits_per_key.empty()) return bad("--fp-bits-per-key", "no value given");
        break;
      case OPT_EQUAL_BPK:
        o.equal_bits_per_key.clear();
        for (const std::string& item : split(optarg)) {
          double b = 0;
          if (!parse_double(item, b) || b < 1 || b > 64)
            return bad("--equal-bits-per-key", in_quotes(item) + " is not a number from 1 to 64");
          if (std::find(o.equal_bits_per_key.begin(), o.equal_bits_per_key.end(), b) != o.equal_bits_per_key.end())
            return bad("--equal-bits-per-key", number_text(b) + " given twice: the same cells would be measured again");
          o.equal_bits_per_key.push_back(b);
        }
        if (o.equal_bits_per_key.empty()) return bad("--equal-bits-per-key", "no value given");
        break;
      case OPT_EQUAL_KEYS:
        if (!parse_u64(optarg, v) || v < 1000 || v > 200000000)
          return bad("--equal-keys", "needs 1000 to 200000000");
        o.equal_keys = v;
        break;
      case OPT_FP_KEYS:
        if (!parse_u64(optarg, v) || v < 1000 || v > (uint64_t{1} << 34)) return bad("--fp-keys", "needs 1000 to 2^34");
        o.fp_keys = v;
        break;
      case OPT_TIMING:
        o.timings.clear();
        for (const std::string& t : split(optarg)) {
          const Regime* r = find_regime(t);
          if (r == nullptr) {
            std::string names;
            for (const Regime& each : regimes()) {
              if (!names.empty()) names += ", ";
              names += each.name;
            }
            return bad("--timing", "unknown timing " + in_quotes(t) + " (" + names + ")");
          }
          // Looks for the regime's timing value among those taken so far; the order given is kept.
          if (std::find(o.timings.begin(), o.timings.end(), r->timing) != o.timings.end())
            return bad("--timing", t + " given twice: its rows would be measured again");
          o.timings.push_back(r->timing);
        }
        if (o.timings.empty()) return bad("--timing", "no timing given");
        break;
      case OPT_REPETITIONS:
        if (!u32("--repetitions", 5, 1000, v32)) return false;
        o.timing.repetitions = v32;
        break;
      case OPT_REPETITION_MS:
        if (!u32("--repetition-ms", 10, 100000, v32)) return false;
        // The divisor is a double, so 15 ms becomes 0.015 s; an integer division would give 0.
        o.timing.repetition_seconds = v32 / 1e3;
        break;
      case OPT_NOISE_TARGET: {
        std::string text = optarg;
        // One per cent sign may follow the number: 5 and 5% both become 0.05.
        if (!text.empty() && text.back() == '%') text.pop_back();
        double percent = 0;
        if (!parse_double(text, percent) || percent < 1 || percent > 100)
          return bad("--noise-target", in_quotes(optarg) + " is not a per cent from 1 to 100");
        o.timing.noise_target = percent / 100;
        break;
      }
      case OPT_ROUND_BUDGET:
        if (!parse_double(optarg, o.timing.round_budget_seconds) || o.timing.round_budget_seconds < 0 ||
            o.timing.round_budget_seconds > 1e6)
          return bad("--round-budget", in_quotes(optarg) + " is not a number of seconds from 0 to 1000000");
        break;
      case OPT_NO_COUNTERS: o.counters = false; break;
      case OPT_CPU:
        // The upper limit is the highest CPU number a cpu_set_t can hold. Whether this process may
        // run on that CPU is not tested here.
        if (!u32("--cpu", 0, CPU_SETSIZE - 1, v32)) return false;
        o.cpu = static_cast<int>(v32);
        break;
      case OPT_HUGE_PAGES:
        if (std::string(optarg) != "on" && std::string(optarg) != "off")
          return bad("--huge-pages", in_quotes(optarg) + " is neither on nor off");
        o.huge_pages = std::string(optarg) == "on";
        break;
      case OPT_BUILD_THREADS: if (!u32("--build-threads", 1, 64, o.build_threads)) return false; break;
      case OPT_BUILD_MEMORY:
        // Tested before parse_u64, which refuses such a number too but cannot say why.
        if (too_large(optarg)) return bad("--build-memory", std::string(optarg) + TOO_LARGE);
        if (!parse_u64(optarg, v)) return bad("--build-memory", in_quotes(optarg) + " is not a number");
        if (v < (uint64_t{1} << 20)) return bad("--build-memory", "needs at least 2^20 bytes");
        o.build_memory = v;
        break;
      case OPT_THREADS: {
        o.threads.clear();
        // Undoes an earlier --threads none, so the last --threads given wins. none counts only as
        // the sole item; within a list it is refused as not a number.
        o.threads_off = false;
        const std::vector<std::string> items = split(optarg);
        if (items.size() == 1 && items[0] == "none") {
          o.threads_off = true;
          break;
        }
        for (const std::string& item : items) {
          if (item == "all") {
            // 0 stands for all, which leaves it distinct from a given count, as those start at 1.
            o.threads.push_back(0);
            continue;
          }
          if (!parse_u64(item, v) || v < 1 || v > CPU_SETSIZE)
            return bad("--threads", in_quotes(item) + " is neither all nor a number from 1 to " +
                                        std::to_string(CPU_SETSIZE));
          o.threads.push_back(static_cast<uint32_t>(v));
        }
        if (o.threads.empty()) return bad("--threads", "no thread count given");
        break;
      }
      case OPT_THREADS_MODES:
        o.threads_modes.clear();
        for (const std::string& name : split(optarg)) {
          const ModeRow* row = find_mode(name);
          if (row == nullptr || (row->mode != Mode::sizes && row->mode != Mode::many))
            return bad("--threads-modes", in_quotes(name) + " is not a mode timed from threads (sizes, many)");
          // A mode named twice is taken once without complaint, as the repeat changes nothing.
          if (std::find(o.threads_modes.begin(), o.threads_modes.end(), row->mode) == o.threads_modes.end())
            o.threads_modes.push_back(row->mode);
        }
        if (o.threads_modes.empty()) return bad("--threads-modes", "no mode given (sizes, many)");
        break;
      case OPT_THREADS_MIN_BITS: {
        const std::string text = optarg;
        const std::size_t x = text.find("xL3");
        if (x != std::string::npos && x + 3 == text.size()) {
          if (!parse_u64(text.substr(0, x), v) || v < 1 || v > 64)
            return bad("--threads-min-bits", "NxL3 needs N from 1 to 64");
          // Kept as a factor for the same reason as in --max-bits; a plain number below sets it
          // back to 0.
          o.threads_min_bits_l3 = static_cast<uint32_t>(v);
          break;
        }
        if (!parse_u64(optarg, v) || v < 64 || v > MAX_BITS)
          return bad("--threads-min-bits", "needs 64 to 4294967295 or NxL3");
        o.threads_min_bits = v;
        o.threads_min_bits_l3 = 0;
        break;
      }
      case OPT_SEED:
        if (too_large(optarg)) return bad("--seed", std::string(optarg) + TOO_LARGE);
        if (!parse_u64(optarg, o.seed)) return bad("--seed", in_quotes(optarg) + " is not a number");
        break;
      case ':':
        // getopt has already moved past the option, so the word before optind is the one that
        // lacks its value.
        error = std::string("option '") + argv[optind - 1] + "' needs a value";
        return false;
      default:
        // optopt holds the letter of an unknown short option. It is needed for joined letters such
        // as -xh, where optind has not moved past the word yet. For an unknown long option optopt
        // is 0 and the word before optind names it.
        error = optopt ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                       : std::string("unknown option '") + argv[optind - 1] + "'";
        return false;
    }
  }
  // What is left after the options is a plain argument, and the program takes none.
  if (optind < argc) {
    error = std::string("unexpected argument '") + argv[optind] + "'";
    return false;
  }
  if (!o.size_list.empty()) {
    // Tested after the scan so that the clash is found whichever of the two options came first.
    // The message names the last of the series options given.
    if (series_option != nullptr) {
      error = std::string("--sizes: gives the sizes itself; leave out ") + series_option;
      return false;
    }
    // Keeps the two limits in step with the list, so the checks that follow look at the sizes that
    // will be used.
    o.min_bits = o.size_list.front();
    o.max_bits = o.size_list.back();
  }
  // With NxL3 the upper limit is not known in bits yet, so the comparison is skipped.
  if (o.max_bits_l3 == 0 && o.min_bits > o.max_bits) {
    error = "--min-bits: above --max-bits";
    return false;
  }
  return settings_measure_something(o, error);
}

// Refuses settings under which a chosen mode would have nothing to measure; settings of modes that
// do not run are not looked at. For sizes it is enough to test the smallest filter, as larger ones
// hold more keys: 64 bits at 100 bits per key give floor(0.64) = 0 keys and are refused. For many,
// an empty variants list counts as all built variants, so --many-k 1 fails as soon as one of them
// halves k.
bool settings_measure_something(const Options& o, std::string& error) {
  auto bad = [&](const std::string& why) {
    error = why;
    return false;
  };
  if (o.modes.empty()) return bad("--modes: no mode given (" + mode_names() + ")");
  // Every filter must hold at least one key: n = 0 would time absent keys
  // as present ones.
  if (o.runs(Mode::sizes) && std::floor(static_cast<double>(o.min_bits) / o.bits_per_key) < 1)
    return bad("--bits-per-key: " + number_text(o.bits_per_key) + " is above " +
               (o.size_list.empty() ? "--min-bits" : "the smallest of --sizes") + " (" + std::to_string(o.min_bits) +
               "): the smallest filter would hold no key");
  // Here the filter size is fixed and the bits per key vary, so each value is tested: --fp-bits 64
  // allows 64 bits per key (one key) but not 65.
  if (o.runs(Mode::fp))
    for (const double b : o.fp_bits_per_key)
      if (std::floor(o.fp_bits / b) < 1)
        return bad("--fp-bits-per-key: " + number_text(b) + " is above --fp-bits (" + std::to_string(o.fp_bits) +
                   "): the filter would hold no key");
  // A variant that halves the many-filter k needs 2 to get one word.
  if (o.runs(Mode::many) && o.many_k < 2)
    for (const Variant& v : variants())
      if (v.halves_many_k && (o.variants.empty() || std::find(o.variants.begin(), o.variants.end(), v.name) !=
                                                         o.variants.end()))
        return bad(std::string("--many-k: ") + v.name + " runs K/2 words, so K must be at least 2");
  return true;
}

}  // namespace filter_bench::scale
