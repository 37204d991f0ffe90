// Runs a tool as a child process under conditions a test sets (working
// directory, umask, standard input, address-space limit) and lets the test
// watch, stop and signal it; for the process tests of the tools.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tool_test {

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd = ".";
  std::string input = "/dev/null";  // file read as standard input
  mode_t umask = 022;
  rlim_t address_space = RLIM_INFINITY;
};

struct Outcome {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out, err;
};

// A private directory (mode 0700) under the test temporary folder, removed
// with what it holds at the end.
class PrivateDir {
 public:
  PrivateDir();
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

// One running child. Standard output and error go to files in scratch, so
// a child that writes much never blocks on the test. Signal dispositions
// and the signal mask are the defaults in the child, whatever the test
// runner inherited. A child still running at destruction is killed.
class Process {
 public:
  Process(const Launch& launch, const std::string& scratch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void send(int sig) const;
  // Waits until the child has stopped (after SIGSTOP); false if it ended.
  bool wait_stopped();
  // Waits for the end, killing the child after timeout.
  Outcome finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string out_path_, err_path_;
  Outcome outcome_;
};

// Runs to the end.
Outcome run(const Launch& launch, const std::string& scratch);

// Calls done() every millisecond until it is true (then true) or timeout.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

}  // namespace tool_test
