// Runs a program as a child process in a given working directory and
// collects its standard output and exit status; for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  int exit_code = -1;    // -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, if any
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

// Runs program with args (argv[1..]) in directory cwd, standard input from
// input. Waits for it to end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& input = {});

// A fresh, empty directory under the system's temporary folder, removed with
// its contents when the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool file_exists(const std::string& path);

}  // namespace test_support
