/*
 * Starts a program with fork and execv, feeds its standard input from a file or a pipe, and
 * gathers its two output streams through pipes. The Child constructor does the setup; after that,
 * collect moves output into result_, and reap or wait_stopped records how the process ended and
 * sets ended_. Once ended_ is set, Child neither signals nor waits for pid_ again. When root asks
 * for an unprivileged run, the child runs a copy kept by ReachableCopies and changes user between
 * fork and execv. TempDir and the file helpers at the end serve the tests' own files.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

// Reads what fd holds into into; closes fd (sets it to -1) at its end.
void drain(int& fd, std::string& into) {
  // One read per call, at most 64 KiB. Callers come here after poll has reported the descriptor,
  // so the read does not block, and they loop for the rest.
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    ::close(fd);
    // The -1 marks the stream as finished: finish loops until both descriptors have it. After
    // EINTR the descriptor stays open and a later call reads again.
    fd = -1;
  }
}

// In the child: gives up root for the unprivileged user.
bool drop_privileges() {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(UNPRIVILEGED_ID) == 0 && ::setuid(UNPRIVILEGED_ID) == 0 &&
         ::geteuid() == UNPRIVILEGED_ID;
}

// Copies of programs that the unprivileged user can run: the build tree may
// sit below a folder only root can enter (mktemp -d, a home of mode 0700).
// One folder of mode 0711 under the temporary folder, made at the first copy
// and removed when the test process ends.
class ReachableCopies {
 public:
  ReachableCopies() = default;
  // The destructor removes the folder, so a second object holding the same path would delete it
  // too early.
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;
  ~ReachableCopies() {
    std::error_code ignored;
    // dir_ is empty when no copy was ever asked for. The error_code overload keeps a failed
    // removal from throwing out of a destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& dir() const { return dir_; }

  // Throws std::filesystem::filesystem_error when the copy cannot be made.
  const std::string& of(const std::string& program) {
    namespace fs = std::filesystem;
    const auto found = copies_.find(program);
    if (found != copies_.end()) return found->second;
    if (dir_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "filter_bench_programs.XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      // Set only after mkdtemp has succeeded and filled in the X's, so a failed attempt leaves
      // dir_ empty and the next call tries again.
      dir_ = pattern;
      // mkdtemp creates the folder with mode 0700. Execute permission alone lets the other user
      // reach a copy by its path without listing the folder.
      fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    // The count in front keeps programs with the same file name apart: the first copy of a/tool is
    // 0_tool, and b/tool after it becomes 1_tool.
    const std::string copy = dir_ + "/" + std::to_string(copies_.size()) + "_" + fs::path(program).filename().string();
    // A copy is counted only once it is complete, so a retry after a failure can meet its own
    // half-made file and has to overwrite it.
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // References into a std::map survive later insertions, so a caller may keep this one while
    // other programs are copied.
    return copies_.emplace(program, copy).first->second;
  }

 private:
  std::string dir_;
  std::map<std::string, std::string> copies_;
};

// The static object is destroyed at normal exit of the test process. Forked children leave through
// _exit or execv, which run no static destructors, so they cannot delete the folder.
ReachableCopies& reachable_copies() {
  static ReachableCopies copies;
  return copies;
}

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

bool can_run_unprivileged() {
  // Dropping root cannot be undone, so a forked child tries it and reports through its exit
  // status. The answer is kept for the life of the process.
  static const bool can = [] {
    if (!running_as_root()) return true;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) ::_exit(drop_privileges() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

std::string unprivileged_obstacle(const std::string& program, const std::string& cwd) {
  if (!running_as_root()) return {};
  if (!can_run_unprivileged()) return "root cannot drop to an unprivileged user here";
  std::string copy;
  try {
    // Copied while still root, since the unprivileged user may be unable to read the original.
    copy = reachable_copies().of(program);
  } catch (const std::exception& e) {
    return std::string("cannot copy the program for the unprivileged user: ") + e.what();
  }
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  // The child repeats the steps of a real run and names the first that fails by its exit code: 1
  // for the drop, 2 for the copy, 3 for the directory.
  if (pid == 0) {
    if (!drop_privileges()) ::_exit(1);
    if (::access(copy.c_str(), X_OK) != 0) ::_exit(2);
    ::_exit(::chdir(cwd.c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return {};
  const std::string user = "user " + std::to_string(UNPRIVILEGED_ID);
  if (code == 2) return user + " cannot run programs in " + reachable_copies().dir();
  if (code == 3) return user + " cannot enter " + cwd;
  return "root cannot drop to an unprivileged user here";
}

// Failures before the fork throw. Later ones show only as exit codes of the child: 124 for a
// limit, 125 for the drop, 126 for cwd and 127 for execv.
Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const RunOptions& options) {
  // Opened before the fork with the caller's rights and relative to the caller's directory, so
  // even a dropped child can read a file it could not open itself.
  int in_file = -1;
  if (!options.input_file.empty() && (in_file = ::open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    throw std::runtime_error("cannot open " + options.input_file);
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // dup2 does not pass on O_CLOEXEC, so the program keeps only descriptors 0 to 2. A stray write
  // end in another child would hold a stream open and keep finish waiting.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const bool drop = options.unprivileged && running_as_root();
  const std::string& run = drop ? reachable_copies().of(program) : program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in_file >= 0 ? in_file : in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // execv resets caught signals but leaves ignored ones ignored, hence the explicit reset. The
    // calls for SIGKILL and SIGSTOP fail harmlessly.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.umask) ::umask(*options.umask);
    const rlimit size_limit{options.file_size_limit, options.file_size_limit};
    // Limits are set before the drop because only a privileged process may raise a hard limit.
    if (options.file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(124);
    const rlimit space_limit{options.address_space, options.address_space};
    if (options.address_space != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &space_limit) != 0) ::_exit(124);
    // Dropping comes before chdir so that the permission bits of cwd are tested against the
    // unprivileged user.
    if (drop && !drop_privileges()) ::_exit(125);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(run.c_str(), argv.data());
    ::_exit(127);
  }
  // The parent must close its copies of the child's ends: with a write end still open here,
  // reading the output would never reach its end.
  if (in_file >= 0) ::close(in_file);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Input is small in every test; write it all, then close.
  std::size_t sent = 0;
  while (options.input_file.empty() && sent < options.input.size()) {
    const ssize_t n = ::write(in_pipe[1], options.input.data() + sent, options.input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Child::~Child() {
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Child::collect(int timeout_ms) {
  // With both streams closed, poll only sleeps for timeout_ms, which still paces the loops that
  // call this.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};  // negative fds are ignored
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  // A closed pipe without data may report POLLHUP alone; drain must still read it to see the end
  // and close it.
  if (out_fd_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(out_fd_, result_.out);
  if (err_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(err_fd_, result_.err);
}

bool Child::reap(int flags) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {
  }
  // Covers both 0, a child still running under WNOHANG, and an error. A child is collected once;
  // after that its pid may be given to another process.
  if (got != pid_) return false;
  ended_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return true;
}

// Asking also collects the exit status if the child has ended. A stopped child counts as running,
// because reap is not told to report stops.
bool Child::running() { return !ended_ && !reap(WNOHANG); }

bool Child::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    // done() is asked once more because the child may have met the condition between the last
    // check and its end.
    if (!running() || std::chrono::steady_clock::now() >= deadline) return done();
    collect(1);
  }
}

void Child::send(int signal) {
  if (!ended_) ::kill(pid_, signal);
}

bool Child::wait_stopped() {
  while (!ended_) {
    int status = 0;
    pid_t got;
    // WUNTRACED makes waitpid report a stop as well as an end. WNOHANG leaves room for collect to
    // empty the pipes meanwhile.
    while ((got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED)) < 0 && errno == EINTR) {
    }
    if (got == pid_ && WIFSTOPPED(status)) return true;
    if (got == pid_) {
      ended_ = true;
      if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    } else if (got < 0) {
      return false;
    } else {
      collect(5);
    }
  }
  return false;
}

ProcessResult Child::finish(std::chrono::milliseconds timeout, bool* timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  // Output is read before the exit status is awaited: a child that writes more than a pipe holds
  // would block and never end. After a kill the loop goes on, to keep what was already written.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      send(SIGKILL);
      killed = true;
    }
    collect(20);
  }
  if (!ended_) {
    if (!killed && !reap(WNOHANG)) {  // output closed, but the child goes on
      while (running() && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
      if (!ended_) {
        send(SIGKILL);
        killed = true;
      }
    }
    // A killed child is certain to end, so this wait may block.
    if (!ended_) reap(0);
  }
  result_.timed_out = killed;
  if (timed_out != nullptr) *timed_out = killed;
  return result_;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const RunOptions& options) {
  Child child(program, args, cwd, options);
  return child.finish(options.timeout);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& input) {
  RunOptions options;
  options.input = input;
  return run_process(program, args, cwd, options);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "filter_bench_test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore write permission on folders a test made read-only, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so links are left out to keep the mode of a folder elsewhere
    // unchanged. The permission is added before increment descends, which lets the walk enter a
    // folder that had none.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace test_support
