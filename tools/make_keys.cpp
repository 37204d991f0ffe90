// make_keys: writes a key file for filter_bench.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/key_generator.h"

namespace {

constexpr const char* USAGE =
    "usage: make_keys [--keys N] [--seed S] [--force] [OUTPUT]\n"
    "\n"
    "Writes N distinct 13-byte keys (IPv4 flow 5-tuples: source and destination\n"
    "address, source and destination port, protocol) to OUTPUT, one key per line\n"
    "as 13 decimal byte values separated by blanks.\n"
    "\n"
    "  --keys N   number of keys (default 8000000)\n"
    "  --seed S   generator seed (default fixed); the same seed gives the same file\n"
    "  --force    overwrite OUTPUT if it exists\n"
    "  --help     print this help\n"
    "OUTPUT defaults to all.bytes.\n";

bool parse_u64(const char* text, uint64_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

int usage_error(const char* message, const char* arg) {
  std::fprintf(stderr, "make_keys: %s%s\n\n%s", message, arg, USAGE);
  return 2;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 8000000;
  uint64_t seed = keygen::DEFAULT_SEED;
  bool force = false;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (std::strcmp(arg, "--force") == 0) {
      force = true;
    } else if (std::strcmp(arg, "--keys") == 0 || std::strcmp(arg, "--seed") == 0) {
      uint64_t* target = arg[2] == 'k' ? &count : &seed;
      if (i + 1 >= argc || !parse_u64(argv[i + 1], target))
        return usage_error("expected a non-negative integer after ", arg);
      ++i;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage_error("unknown option ", arg);
    } else if (output != nullptr) {
      return usage_error("more than one output file: ", arg);
    } else {
      output = arg;
    }
  }
  const std::string path = output != nullptr ? output : "all.bytes";

  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !force) {
    std::fprintf(stderr, "make_keys: %s exists; use --force to overwrite it\n", path.c_str());
    return 1;
  }

  // Written under a temporary name beside the output and renamed at the end,
  // so the output name never holds a partial file.
  std::string temp = directory_of(path) + "/.make_keys.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    std::fprintf(stderr, "make_keys: cannot create a file in %s: %s\n", directory_of(path).c_str(),
                 std::strerror(errno));
    return 1;
  }
  ::fchmod(fd, 0644);
  std::FILE* out = ::fdopen(fd, "wb");
  bool ok = out != nullptr && keygen::write_keys(out, seed, count);
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  else ::close(fd);
  if (!ok) {
    const int error = errno;
    ::unlink(temp.c_str());
    std::fprintf(stderr, "make_keys: writing %s failed: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    std::fprintf(stderr, "make_keys: cannot create %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  std::printf("make_keys: wrote %llu keys to %s\n", static_cast<unsigned long long>(count), path.c_str());
  return 0;
}
