// strhash: prints the library's 32-bit string hashes of files, standard input
// or command-line text, one line per hash and input, in the manner of the
// usual checksum tools.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "hashes/registry.h"

namespace {

constexpr const char* USAGE =
    "Usage: strhash [-f NAME]... [--all] [--list] [-s TEXT | FILE... | -]\n"
    "Print 32-bit string hashes: one line per hash and input, holding the value\n"
    "as 8 hex digits, the hash name and the input name.\n"
    "\n"
    "  -f NAME   use the hash NAME; may be repeated (default: every hash)\n"
    "  --all     use every hash\n"
    "  --list    print every hash name with its verification value, and exit\n"
    "  -s TEXT   hash the bytes of TEXT\n"
    "  FILE      hash the raw bytes of FILE; '-' or no input is standard input\n"
    "  --        end of options: every later argument is a FILE\n"
    "  --help    print this help, and exit\n"
    "\n"
    "Exit status: 0 on success, 1 if an input could not be hashed, 2 on a usage\n"
    "error.\n";

constexpr uint64_t MAX_LEN = std::numeric_limits<uint32_t>::max();

enum class Kind { text, file, standard_input };

struct Input {
  Kind kind;
  std::string arg;
};

void print_valid_names(std::FILE* out) {
  std::fputs("valid names:", out);
  for (const HashEntry& e : hash_registry()) std::fprintf(out, " %.*s", int(e.name.size()), e.name.data());
  std::fputc('\n', out);
}

void print_list() {
  std::size_t width = 0;
  for (const HashEntry& e : hash_registry()) width = std::max(width, e.name.size());
  for (const HashEntry& e : hash_registry())
    std::printf("%-*.*s  %08x\n", int(width), int(e.name.size()), e.name.data(), unsigned(e.verification));
}

// Reads the whole stream; false with errno set on a read error. Sets too_long
// and stops once more than MAX_LEN bytes have come.
bool read_stream(std::FILE* f, std::vector<unsigned char>& data, bool& too_long) {
  too_long = false;
  unsigned char chunk[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n > 0) {
      if (data.size() + n > MAX_LEN) {
        too_long = true;
        return true;
      }
      data.insert(data.end(), chunk, chunk + n);
    }
    if (n < sizeof chunk) {
      if (std::ferror(f)) return false;
      return true;
    }
  }
}

// Loads one input; on failure prints a message naming it and returns false.
bool load(const Input& in, std::vector<unsigned char>& data) {
  data.clear();
  const char* name = in.kind == Kind::standard_input ? "-" : in.arg.c_str();
  bool too_long = false;
  if (in.kind == Kind::text) {
    too_long = in.arg.size() > MAX_LEN;
    if (!too_long) data.assign(in.arg.begin(), in.arg.end());
  } else {
    // A regular file known to be too long is refused before it is read.
    std::error_code ec;
    too_long = in.kind == Kind::file && std::filesystem::file_size(in.arg, ec) > MAX_LEN && !ec;
    if (!too_long) {
      std::FILE* f = in.kind == Kind::file ? std::fopen(name, "rb") : stdin;
      if (f == nullptr) {
        std::fprintf(stderr, "strhash: %s: %s\n", name, std::strerror(errno));
        return false;
      }
      errno = 0;
      const bool ok = read_stream(f, data, too_long);
      const int err = errno;
      if (f != stdin) std::fclose(f);
      if (!ok) {
        std::fprintf(stderr, "strhash: %s: %s\n", name, err != 0 ? std::strerror(err) : "read error");
        return false;
      }
    }
  }
  if (too_long) {
    std::fprintf(stderr, "strhash: %s: input longer than %llu bytes, not hashed\n", name,
                 static_cast<unsigned long long>(MAX_LEN));
    return false;
  }
  return true;
}

std::string display_name(const Input& in) {
  switch (in.kind) {
    case Kind::text: return '"' + in.arg + '"';
    case Kind::standard_input: return "-";
    default: return in.arg;
  }
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "strhash: %s\nTry 'strhash --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const HashEntry*> hashes;
  std::vector<Input> inputs;
  bool all = false, list = false, options_done = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      inputs.push_back(arg == "-" && !options_done ? Input{Kind::standard_input, {}}
                                                   : Input{Kind::file, std::string(arg)});
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--all") {
      all = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "-f" || arg == "-s") {
      if (i + 1 == argc) return usage_error("option '" + std::string(arg) + "' needs an argument");
      const char* value = argv[++i];
      if (arg == "-s") {
        inputs.push_back({Kind::text, value});
      } else if (const HashEntry* e = find_hash(value)) {
        hashes.push_back(e);
      } else {
        std::fprintf(stderr, "strhash: unknown hash '%s'\n", value);
        print_valid_names(stderr);
        return 2;
      }
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }

  if (list) {
    print_list();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (all || hashes.empty()) {
    hashes.clear();
    for (const HashEntry& e : hash_registry()) hashes.push_back(&e);
  }
  if (inputs.empty()) inputs.push_back({Kind::standard_input, {}});

  int status = 0;
  std::vector<unsigned char> data;
  for (const Input& in : inputs) {
    if (!load(in, data)) {
      status = 1;
      continue;
    }
    const std::string shown = display_name(in);
    const auto len = static_cast<uint32_t>(data.size());
    for (const HashEntry* e : hashes)
      std::printf("%08x  %.*s  %s\n", unsigned(e->fn(data.data(), len)), int(e->name.size()), e->name.data(),
                  shown.c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("strhash: write error on standard output\n", stderr);
    status = 1;
  }
  return status;
}
