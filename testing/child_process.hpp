#pragma once
// A program a test runs beside itself: started in a process group of its own (browsers and
// scripts start more programs, and all of them end with it), its standard output on a pipe the
// test reads, stopped and reaped when the object goes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zilt::test {

struct ChildOptions {
    std::vector<std::string> env{};  // "NAME=value" entries over this process's environment
    std::string stdout_path{};       // standard output to this file instead of the pipe
    // Standard error: the test's own, or a file appended to ("/dev/null" for none), or kept in a
    // private file stderr_text() reads.
    std::string stderr_path{};
    bool keep_stderr = false;
    int stop_signal = SIGTERM;  // what the end sends first; SIGKILL follows after a grace
    rlim_t max_files = 0;       // the child's descriptor limit; 0 leaves this process's
};

class ChildProcess {
  public:
    // argv[0] is looked up on PATH when it has no slash. A program that cannot be run ends at
    // once with status 127, a line on its standard error saying so.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output, without its newline; nothing when it ended or no line
    // came within `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What standard output still holds until the program closes it, or what came within `limit`.
    std::string rest(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // With keep_stderr: what it wrote on standard error so far.
    std::string stderr_text() const;

    // To the program alone, not its group.
    void signal(int sig);
    // False once it has ended (it is reaped then).
    bool running();
    // Its exit status, or 128 + the signal that ended it; nothing when it still runs after `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    int wait();
    // The stop signal to the group, SIGKILL after `grace`; the exit status as wait() gives it.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    bool fill(std::chrono::steady_clock::time_point deadline, bool forever);
    bool ended_within(std::chrono::milliseconds limit);
    bool reap(int flags);

    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    int stop_signal_ = SIGTERM;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;  // read past the last line returned
};

}  // namespace zilt::test
