#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zilt::relay_server::testing {

// A program run as a child process for a test: its standard output on a pipe, its standard
// error in a file, killed and reaped when the object goes.
class ChildProcess {
 public:
  // `program` is looked up on PATH when it has no slash.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& stderr_path = "/dev/null");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::string stdout_line();
  void signal(int sig);
  // Exit status, or 128 + signal number.
  int wait();
  // False once the program has ended (it is reaped then).
  bool running();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  FILE* out_ = nullptr;
};

}  // namespace zilt::relay_server::testing
