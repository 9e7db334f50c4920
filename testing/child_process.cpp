#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace zilt::test {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// execve does not search PATH, and execvp may allocate, which a forked child of a threaded
// test must not.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat st {};
        if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& entry : extra) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(entry);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int open_output(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

// A file nobody else can open, gone once closed.
int private_file() {
    char name[] = "/tmp/zilt-child-XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("mkostemp: ") + std::strerror(errno));
    unlink(name);
    return fd;
}

int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options)
    : stop_signal_(options.stop_signal) {
    if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
    // All the child uses is made before the fork: until exec it may only make calls that are
    // safe there (another thread of the test may hold the allocator's lock).
    std::string program = find_program(argv[0]);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(options.env);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    const std::string failed = "cannot run " + argv[0] + "\n";

    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out[2] = {-1, -1};
    if (options.stdout_path.empty()) {
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    } else {
        out[1] = open_output(options.stdout_path);
    }
    int err = -1;
    if (options.keep_stderr)
        err = err_ = private_file();
    else if (!options.stderr_path.empty())
        err = open_output(options.stderr_path);

    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out[1], 1);
        if (err >= 0) dup2(err, 2);
        // A mask or an ignored SIGPIPE of the test's threads would carry over exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.max_files) {
            const rlimit limit{options.max_files, options.max_files};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        execve(program.c_str(), arg_pointers.data(), env_pointers.data());
        (void)!write(2, failed.data(), failed.size());
        _exit(127);
    }
    // Also here, so that a stop right after the start reaches the group.
    if (pid_ > 0) setpgid(pid_, pid_);
    close(in);
    close(out[1]);
    if (err >= 0 && err != err_) close(err);
    out_ = out[0];
    if (pid_ < 0) {
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
}

ChildProcess::~ChildProcess() {
    stop();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool ChildProcess::fill(steady_clock::time_point deadline, bool forever) {
    if (out_ < 0) return false;
    for (;;) {
        int wait_ms = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) return false;
            wait_ms = static_cast<int>(left);
        }
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        char buf[4096];
        const ssize_t n = ready < 0 ? -1 : read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> ChildProcess::line(milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return l;
        }
        if (!fill(deadline, false)) break;
    }
    // A last line without its newline still says something once the program closed its output.
    if (out_ >= 0 || pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
}

std::string ChildProcess::rest(milliseconds limit) {
    const bool forever = limit == milliseconds::max();
    const auto deadline = forever ? steady_clock::time_point::max() : steady_clock::now() + limit;
    while (fill(deadline, forever)) {
    }
    return std::exchange(pending_, {});
}

std::string ChildProcess::stderr_text() const {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = err_ < 0 ? 0 : pread(err_, buf, sizeof buf, at);
        if (n <= 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

void ChildProcess::signal(int sig) {
    if (!ended_) kill(pid_, sig);
}

bool ChildProcess::reap(int flags) {
    if (ended_) return true;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    ended_ = true;
    status_ = r == pid_ ? exit_status(status) : -1;
    return true;
}

bool ChildProcess::running() { return !reap(WNOHANG); }

// Leaves it unreaped: until then its group cannot be another's.
bool ChildProcess::ended_within(milliseconds limit) {
    if (ended_) return true;
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

std::optional<int> ChildProcess::wait_for(milliseconds limit) {
    if (!ended_within(limit)) return std::nullopt;
    return wait();
}

int ChildProcess::wait() {
    reap(0);
    return status_;
}

int ChildProcess::stop(milliseconds grace) {
    if (ended_) return status_;
    kill(-pid_, stop_signal_);
    // What is left of the group (the programs it started) goes with it, before it is reaped.
    if (stop_signal_ != SIGKILL) ended_within(grace);
    kill(-pid_, SIGKILL);
    return wait();
}

}  // namespace zilt::test
