// make_keys: writes a key file for filter_bench.
//
// The keys are written under a temporary name beside the output, flushed to
// disk and then given the output name in one step that itself refuses an
// existing name (unless --force), so the output name never holds a partial
// file and two runs cannot both claim it. Only a regular file is ever
// replaced; a symbolic link, device, FIFO or directory is left alone.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keygen/key_generator.h"
#include "tools/getopt_error.h"

namespace keygen = filter_bench::keygen;

namespace {

constexpr const char* PROG = "make_keys";

constexpr const char* USAGE =
    "Usage: make_keys [--keys N] [--seed S] [--force] [OUTPUT]\n"
    "Writes N distinct 13-byte keys (IPv4 flow 5-tuples: source and destination\n"
    "address, source and destination port, protocol) to OUTPUT, one key per line\n"
    "as 13 decimal byte values separated by blanks.\n"
    "\n"
    "  -n, --keys N   number of keys, decimal (default 8000000)\n"
    "  -s, --seed S   generator seed, decimal (default fixed); the same seed\n"
    "                 gives the same file\n"
    "  -f, --force    replace OUTPUT if it is an existing regular file\n"
    "  -h, --help     print this help, and exit\n"
    "      --version  print the version, and exit\n"
    "\n"
    "OUTPUT defaults to all.bytes; '-' writes to standard output. An existing\n"
    "OUTPUT is kept unless --force is given; a symbolic link or anything else\n"
    "that is not a regular file is never replaced. The new file's mode is 0666\n"
    "less the umask.\n"
    "\n"
    "Exit status: 0 on success, 1 if the file could not be written, 2 on a usage\n"
    "error.\n";

// Digits only: no sign, no blank, no base prefix ("010" is ten). Returns
// why text is refused, or nullptr with *value set.
const char* parse_decimal(const char* text, uint64_t* value) {
  if (*text == '\0') return "expected a decimal number";
  uint64_t v = 0;
  bool too_large = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return "expected a decimal number";
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) too_large = true;
    v = v * 10 + digit;
  }
  if (too_large) return "too large (at most 18446744073709551615)";
  *value = v;
  return nullptr;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", PROG, message.c_str(), PROG);
  return 2;
}

void fail(const std::string& what, const char* why) { std::fprintf(stderr, "%s: %s: %s\n", PROG, what.c_str(), why); }

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What info describes, when it is not a regular file.
const char* kind_of(const struct stat& info) {
  switch (info.st_mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

// 0 when path may receive the output: absent, or (with force) a regular
// file. Otherwise prints why not and returns 1.
int check_target(const std::string& path, bool force) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return 0;
    fail(path, std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "%s: %s: is %s, not a regular file; not replaced, even with --force\n", PROG,
                 path.c_str(), kind_of(info));
    return 1;
  }
  if (!force) {
    fail(path, "file exists; use --force to replace it");
    return 1;
  }
  return 0;
}

// The temporary file, for the signal handler: its name is complete before
// temp_exists is set, and temp_exists is cleared before the name changes.
std::string temp_path;
volatile sig_atomic_t temp_exists = 0;

extern "C" void remove_temp_and_die(int sig) {
  if (temp_exists) ::unlink(temp_path.c_str());
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered with the default action once the handler returns
}

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Catches the signals that end a run, except those ignored from the start
// (a run under nohup stays immune to SIGHUP).
void install_cleanup() {
  for (const int sig : CLEANUP_SIGNALS) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

// Blocks the cleanup signals while the temporary file changes hands.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Creates the temporary file beside path with mode 0666, so the kernel
// applies the umask (and a default ACL of the directory). Returns the
// descriptor or -1 with errno set.
int create_temp(const std::string& path) {
  constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = directory_of(path) + "/.make_keys.";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string name = prefix;
    for (const unsigned char r : random) name += LETTERS[r % (sizeof LETTERS - 1)];
    const SignalsHeld held;
    temp_exists = 0;
    temp_path = name;
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp_exists = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void remove_temp() {
  const SignalsHeld held;
  if (temp_exists) ::unlink(temp_path.c_str());
  temp_exists = 0;
}

// Gives the temporary file the name path in one step. Without force the
// step itself fails on an existing name (no-replace rename, or a hard link
// where the file system lacks it), so a file that appeared during the run
// is never replaced. With force a regular file is replaced; anything else
// found there now is refused. Returns 0, or 1 after a message.
int publish(const std::string& path, bool force) {
  const SignalsHeld held;
  if (force) {
    if (check_target(path, true) != 0) return 1;
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
      fail(path, std::strerror(errno));
      return 1;
    }
    temp_exists = 0;
    return 0;
  }
  if (::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temp_exists = 0;
    return 0;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    error = ::link(temp_path.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (error == 0) return 0;  // the temporary name is removed by the caller
  }
  if (error == EEXIST) return check_target(path, false);  // says what is there
  fail(path, std::strerror(error));
  return 1;
}

// Makes the rename itself durable; file systems without directory sync
// answer EINVAL.
bool sync_directory(const std::string& path) {
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = ::fsync(dir) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(dir);
  errno = error;
  return ok;
}

int write_to_standard_output(uint64_t seed, uint64_t count) {
  if (!keygen::write_keys(stdout, seed, count) || std::fflush(stdout) != 0) {
    fail("standard output", std::strerror(errno));
    return 1;
  }
  return 0;
}

int write_file(const std::string& path, uint64_t seed, uint64_t count, bool force) {
  if (check_target(path, force) != 0) return 1;  // early, before the work
  install_cleanup();
  const int fd = create_temp(path);
  if (fd < 0) {
    fail(directory_of(path), (std::string("cannot create a temporary file: ") + std::strerror(errno)).c_str());
    return 1;
  }
  std::FILE* out = ::fdopen(fd, "wb");
  errno = 0;
  bool ok = out != nullptr && keygen::write_keys(out, seed, count) && std::fflush(out) == 0 && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (out == nullptr) {
    ::close(fd);
  } else if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    remove_temp();
    fail(path, (std::string("write failed: ") + std::strerror(error)).c_str());
    return 1;
  }
  const int published = publish(path, force);
  remove_temp();  // left only by a failed step or by the hard-link form
  if (published != 0) return 1;
  if (!sync_directory(path)) {
    fail(directory_of(path), (std::string("cannot sync the directory: ") + std::strerror(errno)).c_str());
    return 1;
  }
  std::printf("%s: wrote %llu keys to %s\n", PROG, static_cast<unsigned long long>(count), path.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  enum { VERSION_OPTION = 256 };
  static const option LONG_OPTIONS[] = {{"keys", required_argument, nullptr, 'n'},
                                        {"seed", required_argument, nullptr, 's'},
                                        {"force", no_argument, nullptr, 'f'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION_OPTION},
                                        {nullptr, 0, nullptr, 0}};
  uint64_t count = 8000000;
  uint64_t seed = keygen::DEFAULT_SEED;
  bool force = false;
  opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv, ":n:s:fh", LONG_OPTIONS, nullptr)) != -1;) {
    switch (c) {
      case 'n':
      case 's':
        if (const char* why = parse_decimal(optarg, c == 'n' ? &count : &seed))
          return usage_error(std::string("invalid ") + (c == 'n' ? "key count" : "seed") + " '" + optarg + "': " + why);
        break;
      case 'f': force = true; break;
      case 'h': std::fputs(USAGE, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
      case VERSION_OPTION:
        std::printf("make_keys (filter_bench) %s\n", FILTER_BENCH_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
      default: return usage_error(filter_bench::tools::getopt_error(c, argv));
    }
  }
  if (argc - optind > 1) return usage_error(std::string("more than one output file: '") + argv[optind + 1] + "'");
  const std::string path = optind < argc ? argv[optind] : "all.bytes";
  if (path.empty()) return usage_error("the output name is empty");
  return path == "-" ? write_to_standard_output(seed, count) : write_file(path, seed, count, force);
}
