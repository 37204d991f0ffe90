// strhash: prints the library's 32-bit string hashes of files, standard input
// or command-line text, one line per hash and input, in the manner of the
// usual checksum tools; with --check it reads such lines back and checks
// them.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hashes/registry.h"
#include "tools/strhash_input.h"
#include "tools/strhash_line.h"
#include "tools/getopt_error.h"

namespace {

using filter_bench::find_hash;
using filter_bench::hash_registry;
using filter_bench::HashEntry;

using strhash::Input;
using strhash::InputKind;

// The byte limit near the end repeats strhash::MAX_INPUT_LEN (the largest uint32_t) as literal
// text, so a change to that constant must be made here too.
constexpr const char* USAGE =
    "Usage: strhash [-f NAME]... [--all] [-s TEXT | FILE | -]...\n"
    "   or: strhash --check FILE\n"
    "   or: strhash --list\n"
    "Print 32-bit string hashes: one line per hash and input, holding the value\n"
    "as 8 hex digits, the hash name and the input name.\n"
    "\n"
    "  -f NAME           use the hash NAME; may be repeated (default: every hash)\n"
    "      --all         use every hash\n"
    "  -s TEXT           hash the bytes of TEXT (shown in double quotes)\n"
    "  FILE              hash the raw bytes of FILE; '-' or no input is standard\n"
    "                    input\n"
    "  -c, --check FILE  read lines as strhash prints them from FILE ('-': standard\n"
    "                    input), hash each input again and print 'NAME: OK' or\n"
    "                    'NAME: FAILED'; a listed FILE must be a regular file\n"
    "      --list        print every hash name with its verification value, and\n"
    "                    exit\n"
    "  --                end of options: every later argument is a FILE\n"
    "  -h, --help        print this help, and exit\n"
    "      --version     print the version, and exit\n"
    "\n"
    "An input name holding a line end or a backslash is written with \\n and \\\\\n"
    "on a line that starts with a backslash, as the checksum tools do. MD5, SHA-1\n"
    "and CRC-32 read their input in blocks; the other hashes map a file whole.\n"
    "Inputs longer than 4294967295 bytes are not hashed.\n"
    "\n"
    "Exit status: 0 on success, 1 if an input could not be hashed or a check\n"
    "failed, 2 on a usage error.\n";

constexpr const char* PROG = "strhash";

// Returns the exit status for a usage error, so a caller can report and leave in one statement.
// The format adds the full stop, so message carries none.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", PROG, message.c_str(), PROG);
  return 2;
}

// An input name fit for a one-line message.
std::string message_name(const Input& in) {
  // escape_name needs somewhere to put this flag, but it is dropped: only a printed hash line
  // carries the leading backslash mark, not a message.
  bool escaped = false;
  return strhash::escape_name(strhash::shown_name(in), &escaped);
}

void print_list() {
  // A first pass finds the longest name, so the second can pad every name to it and line up the
  // values.
  std::size_t width = 0;
  for (const HashEntry& e : hash_registry()) width = std::max(width, e.name.size());
  for (const HashEntry& e : hash_registry())
    std::printf("%-*.*s  %08x\n", int(width), int(e.name.size()), e.name.data(), unsigned(e.verification));
}

// Stdout is buffered, so a failed write may show only at the flush; ferror also catches one that
// failed earlier. Either turns the status into 1, even where the work itself gave 0.
int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", PROG, std::strerror(errno));
    return 1;
  }
  return status;
}

// Prints all hashes of one input before the next input, so 2 hashes over 3 readable inputs give 6
// lines in 3 runs. Checker relies on such runs to hash each input once.
int hash_inputs(const std::vector<const HashEntry*>& hashes, const std::vector<Input>& inputs) {
  int status = 0;
  std::vector<uint32_t> values;
  std::string why;
  for (const Input& in : inputs) {
    // After a failure values is unspecified, so the input is skipped before anything is printed
    // from it. The remaining inputs are still hashed, and status keeps the 1.
    if (!strhash::hash_input(in, hashes, values, why)) {
      std::fprintf(stderr, "%s: %s: %s\n", PROG, message_name(in).c_str(), why.c_str());
      status = 1;
      continue;
    }
    for (std::size_t i = 0; i < hashes.size(); ++i)
      std::fputs(strhash::format_line(values[i], hashes[i]->name, in).c_str(), stdout);
  }
  return finish_output(status);
}

// "1 line is" / "2 lines are", as the checksum tools count.
void warn_count(std::size_t count, const char* one, const char* many) {
  if (count > 0) std::fprintf(stderr, "%s: WARNING: %zu %s\n", PROG, count, count == 1 ? one : many);
}

// Checks the lines of one list; consecutive lines of the same input are
// hashed in one pass.
class Checker {
 public:
  explicit Checker(std::string list) : list_(std::move(list)) {}

  int run() {
    std::FILE* f = list_ == "-" ? stdin : std::fopen(list_.c_str(), "r");
    if (f == nullptr) {
      std::fprintf(stderr, "%s: %s: %s\n", PROG, list_.c_str(), std::strerror(errno));
      return 1;
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    std::size_t number = 0;
    // getline returns -1 at the end and on an error alike; ferror tells them apart after the loop.
    // It reuses one buffer, so text is valid only until the next call.
    for (ssize_t got; (got = ::getline(&line, &capacity, f)) >= 0;) {
      ++number;
      std::string_view text(line, static_cast<std::size_t>(got));
      // The last line of a list may have no line end, so it is removed only where present.
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      add(text, number);
    }
    // Both results are taken before free, fclose and flush, since f cannot be queried once closed
    // and later calls may change errno.
    const bool read_error = std::ferror(f) != 0;
    const int error = errno;
    std::free(line);
    if (f != stdin) std::fclose(f);
    // No further line will close the last group, so it is hashed here, before the counts are
    // looked at. This happens after a read error too: the lines already read still get their
    // verdicts.
    flush();
    if (read_error) {
      std::fprintf(stderr, "%s: %s: %s\n", PROG, list_.c_str(), std::strerror(error));
      return 1;
    }
    // An empty list ends here as well, with status 1.
    if (good_ == 0) {
      std::fprintf(stderr, "%s: %s: no properly formatted lines found\n", PROG, list_.c_str());
      return 1;
    }
    warn_count(malformed_, "line is improperly formatted", "lines are improperly formatted");
    warn_count(unreadable_, "listed input could not be read", "listed inputs could not be read");
    warn_count(mismatched_, "computed hash did NOT match", "computed hashes did NOT match");
    return malformed_ + unreadable_ + mismatched_ == 0 ? 0 : 1;
  }

 private:
  // Sorts one line into the current group or counts it as malformed. An unknown hash name counts
  // as malformed too; parsed then only selects the message.
  void add(std::string_view text, std::size_t number) {
    std::optional<strhash::CheckLine> parsed = strhash::parse_line(text);
    const HashEntry* hash = parsed ? find_hash(parsed->hash_name) : nullptr;
    if (hash == nullptr) {
      // The pending group is finished first, so its lines are dealt with before this later one is
      // reported.
      flush();
      ++malformed_;
      std::fprintf(stderr, "%s: %s: %zu: %s\n", PROG, list_.c_str(), number,
                   parsed ? ("unknown hash '" + parsed->hash_name + "'").c_str() : "improperly formatted line");
      return;
    }
    ++good_;
    // A group holds each hash once, so never more lines than there are
    // hashes: a hash named again starts the next group.
    if (!group_.empty() && (!(group_.front().input == parsed->input) ||
                            std::find(group_hashes_.begin(), group_hashes_.end(), hash) != group_hashes_.end()))
      flush();
    // The move comes last because the comparison above still reads parsed->input. Both vectors
    // grow together, keeping group_[i] and group_hashes_[i] on the same line. Lines X a, Y a, X a
    // form the groups {X, Y} and {X}.
    group_.push_back(std::move(*parsed));
    group_hashes_.push_back(hash);
  }

  // Hashes the group's shared input once, then gives each line its verdict. It does nothing on an
  // empty group, so callers need not check.
  void flush() {
    if (group_.empty()) return;
    std::vector<uint32_t> values;
    std::string why;
    // Listed inputs are regular files: a FIFO or a device named in a list
    // would wait for a writer or never end.
    const bool read = strhash::hash_input(group_.front().input, group_hashes_, values, why, true);
    if (!read)
      std::fprintf(stderr, "%s: %s: %s\n", PROG, message_name(group_.front().input).c_str(), why.c_str());
    // An unreadable input named on three lines gives one error message but three verdicts, and
    // adds 3 to unreadable_. The values are compared only when the read succeeded.
    for (std::size_t i = 0; i < group_.size(); ++i) {
      const char* verdict = "OK";
      if (!read) {
        verdict = "FAILED open or read";
        ++unreadable_;
      } else if (values[i] != group_[i].value) {
        verdict = "FAILED";
        ++mismatched_;
      }
      std::printf("%s: %s\n", group_[i].shown.c_str(), verdict);
    }
    group_.clear();
    group_hashes_.clear();
  }

  std::string list_;
  std::vector<strhash::CheckLine> group_;
  std::vector<const HashEntry*> group_hashes_;
  // Each line raises either good_ or malformed_; a good line whose verdict is not OK later raises
  // one of the other two.
  std::size_t good_ = 0, malformed_ = 0, unreadable_ = 0, mismatched_ = 0;
};

}  // namespace

// Parses every option before choosing a mode: --list wins over --check, which wins over hashing.
// Help, version, an unknown hash name and a bad option end the run during parsing.
int main(int argc, char** argv) {
  // Starting at 256 keeps these codes apart from every option character.
  enum { ALL = 256, LIST, VERSION };
  static const option LONG_OPTIONS[] = {{"all", no_argument, nullptr, ALL},
                                        {"list", no_argument, nullptr, LIST},
                                        {"check", required_argument, nullptr, 'c'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION},
                                        {nullptr, 0, nullptr, 0}};
  std::vector<const HashEntry*> hashes;
  std::vector<Input> inputs;
  std::vector<std::string> checks;
  bool all = false, list = false;

  // Silences getopt's own messages, as the default case below prints its own.
  opterr = 0;
  // The leading '-' keeps texts and files in the order given.
  for (int c; (c = ::getopt_long(argc, argv, "-:f:s:c:h", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 1:
        // Only here does "-" mean standard input; after "--" it is a file of that name.
        inputs.push_back(std::strcmp(optarg, "-") == 0 ? Input{InputKind::standard_input, {}}
                                                       : Input{InputKind::file, optarg});
        break;
      case 's': inputs.push_back({InputKind::text, optarg}); break;
      case 'c': checks.push_back(optarg); break;
      case 'f':
        if (const HashEntry* e = find_hash(optarg)) {
          hashes.push_back(e);
        } else {
          std::fprintf(stderr, "%s: %s: unknown hash; valid names:", PROG, optarg);
          for (const HashEntry& h : hash_registry())
            std::fprintf(stderr, " %.*s", int(h.name.size()), h.name.data());
          std::fputc('\n', stderr);
          return 2;
        }
        break;
      case ALL: all = true; break;
      case LIST: list = true; break;
      case 'h': std::fputs(USAGE, stdout); return finish_output(0);
      case VERSION: std::printf("strhash (filter_bench) %s\n", FILTER_BENCH_VERSION); return finish_output(0);
      default: return usage_error(filter_bench::tools::getopt_error(c, argv));
    }
  }
  for (int i = optind; i < argc; ++i) inputs.push_back({InputKind::file, argv[i]});  // after "--"

  if (list) {
    print_list();
    return finish_output(0);
  }
  if (!checks.empty()) {
    if (!inputs.empty() || !hashes.empty() || all)
      return usage_error("--check takes no hash names and no other inputs");
    int status = 0;
    // Each list gets a fresh Checker, so groups and counts never mix. A failed list does not stop
    // the next, and the worst status is kept: 0, 1, 0 gives 1.
    for (const std::string& c : checks) status = std::max(status, Checker(c).run());
    return finish_output(status);
  }
  // Defaults are filled in only now, because the --check test above must see just what the user
  // gave. Clearing first keeps a hash named with -f from appearing twice under --all.
  if (all || hashes.empty()) {
    hashes.clear();
    for (const HashEntry& e : hash_registry()) hashes.push_back(&e);
  }
  if (inputs.empty()) inputs.push_back({InputKind::standard_input, {}});
  return hash_inputs(hashes, inputs);
}
