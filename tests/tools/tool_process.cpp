/*
 * Forks a child for each launch, sets up its descriptors, signals, umask, memory limit and
 * directory, then executes the program, while the parent keeps the pid and the two capture file
 * names. The child's end is collected by wait_stopped, finish or the destructor, and ended_
 * records that its pid must not be waited for or signalled by them again. Output is read back from
 * the files in finish, so it has to be called before the object goes away and unlinks them.
 */
#include "tests/tools/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace tool_test {

PrivateDir::PrivateDir() {
  std::string pattern = testing::TempDir() + "tools_test.XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0700);
}

PrivateDir::~PrivateDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> PrivateDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Process::Process(const Launch& launch, const std::string& scratch) {
  static int serial = 0;
  const std::string stem = scratch + "/.process" + std::to_string(++serial);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  std::vector<char*> argv;
  // These pointers borrow from launch.argv, which outlives the exec.
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Opened before chdir, so relative input and scratch paths refer to the test's directory; a
    // relative argv[0] is resolved after it, in launch.cwd.
    const int in = ::open(launch.input.c_str(), O_RDONLY);
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(125);
    // Ignored signals and the blocked mask survive exec, hence both resets.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::umask(launch.umask);
    if (launch.address_space != RLIM_INFINITY) {
      const rlimit limit{launch.address_space, launch.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    if (::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

void Process::send(int sig) const { ::kill(pid_, sig); }

bool Process::wait_stopped() {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
  }
  if (got == pid_ && WIFSTOPPED(status)) return true;
  // This wait has reaped the child, so its status must be kept here for finish.
  if (got == pid_) {
    ended_ = true;
    if (WIFEXITED(status)) outcome_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  }
  return false;
}

Outcome Process::finish(std::chrono::milliseconds timeout) {
  if (!ended_) {
    int status = 0;
    const bool done = poll_until(
        [&] {
          // WNOHANG gives 0 while the child runs, which keeps the polling going.
          const pid_t got = ::waitpid(pid_, &status, WNOHANG);
          return got == pid_ || (got < 0 && errno != EINTR);
        },
        timeout);
    if (!done) {
      ADD_FAILURE() << "child " << pid_ << " still running after " << timeout.count() << " ms; killed";
      ::kill(pid_, SIGKILL);
      // Reaps the killed child; the outcome then normally shows signal 9 and exit_code -1.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ended_ = true;
    if (WIFEXITED(status)) outcome_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  }
  outcome_.out = read_file(out_path_);
  outcome_.err = read_file(err_path_);
  return outcome_;
}

Outcome run(const Launch& launch, const std::string& scratch) { return Process(launch, scratch).finish(); }

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so done() runs at least once even with a zero timeout.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace tool_test
