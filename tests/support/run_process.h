// Runs a program as a child process under conditions a test sets (working
// directory, standard input, umask, limits, an unprivileged user) and
// collects its standard output, standard error and exit status; a Child lets
// the test watch, stop and signal it while it runs. For every process test.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  int exit_code = -1;    // -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, if any
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  bool timed_out = false;  // killed after the timeout of finish or RunOptions
};

// The user and group "nobody", which permission bits apply to.
inline constexpr uid_t UNPRIVILEGED_ID = 65534;

struct RunOptions {
  std::string input;          // standard input of the child, through a pipe
  std::string input_file;     // when not empty: this file is standard input instead
  // When the tests run as root (who ignores permission bits), the child
  // drops to UNPRIVILEGED_ID before it starts, and runs a copy of program
  // in a folder that user can reach (the build tree may sit below a private
  // folder); otherwise it runs as the caller, to whom the bits already apply.
  bool unprivileged = false;
  // RLIMIT_FSIZE of the child in bytes; none when RLIM_INFINITY.
  rlim_t file_size_limit = RLIM_INFINITY;
  // RLIMIT_AS of the child in bytes; none when RLIM_INFINITY.
  rlim_t address_space = RLIM_INFINITY;
  // The child's umask; the caller's when unset.
  std::optional<mode_t> umask;
  // How long run_process waits before it kills the child (timed_out).
  std::chrono::milliseconds timeout = std::chrono::hours(24);
};

bool running_as_root();
// Whether a child can be run with permission bits applying to it: true for
// a caller other than root, and for root when it can drop to UNPRIVILEGED_ID.
bool can_run_unprivileged();
// Why a child run unprivileged could not run program in cwd (root cannot
// drop, or the dropped user cannot enter cwd or run program's copy); empty
// when it can.
std::string unprivileged_obstacle(const std::string& program, const std::string& cwd);

// Runs program with args (argv[1..]) in directory cwd, standard input from
// input. Waits for it to end. In the child, every signal has its default
// disposition and none is blocked, whatever the test runner inherited.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& input = {});
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const RunOptions& options);

// A child that runs while the test watches its files and signals it. Output
// is collected while the test waits. A child still running when the object
// is destroyed is killed and reaped.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Collects output and calls done() about every millisecond until it returns
  // true (then true), the child ends or timeout passes (then done()).
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  bool running();
  void send(int signal);
  // Waits until the child has stopped (after SIGSTOP): true, or false when
  // it ended instead.
  bool wait_stopped();
  // Waits at most timeout for the end (then kills the child) and returns
  // what it did; timed_out tells whether it had to be killed.
  ProcessResult finish(std::chrono::milliseconds timeout, bool* timed_out = nullptr);

  const std::string& out() const { return result_.out; }
  pid_t pid() const { return pid_; }

 private:
  void collect(int timeout_ms);
  bool reap(int flags);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool ended_ = false;
  ProcessResult result_;
};

// A fresh, empty directory of mode 0700 under the system's temporary folder,
// removed with its contents when the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool file_exists(const std::string& path);

}  // namespace test_support
