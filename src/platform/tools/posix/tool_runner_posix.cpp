#include "platform/tools/posix/tool_runner_posix.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/utf8_text.hpp"

extern char** environ;

namespace zilt::posix {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// The pipe's read end, drained without blocking.
struct Drain {
    int fd;
    std::string out;
    bool eof = false;
    bool failed = false;

    void read_available() {
        char buf[16384];
        while (!eof && !failed) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                if (out.size() + static_cast<std::size_t>(n) > PosixToolRunner::kMaxOutput)
                    failed = true;
                else
                    out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                eof = true;
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
                return;
            }
        }
    }

    // Waits at most `wait` for more output (or just sleeps once the pipe has closed).
    void wait_for_data(std::chrono::milliseconds wait) {
        if (eof || failed) {
            std::this_thread::sleep_for(wait);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(wait.count()));
    }
};

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<std::string> PosixToolRunner::run(const std::string& path,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling and nothing blocked,
    // whatever the calling thread had set up.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0)
        return std::nullopt;
    write_end.reset();
    ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

    Drain drain{read_end.get(), {}};
    std::optional<int> status;
    while (true) {
        drain.read_available();
        if (drain.failed && !status) {
            kill_and_reap(pid);
            return std::nullopt;
        }
        if (!status) {
            int st = 0;
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid)
                status = st;
            else if (r < 0 && errno != EINTR)
                return std::nullopt;  // reaped elsewhere: unknown outcome
        }
        // Done once the child has exited and its output is complete; a
        // descendant that keeps the pipe open runs into the deadline instead.
        if (status && (drain.eof || drain.failed)) break;
        const auto now = Clock::now();
        if (now >= deadline) {
            if (!status) kill_and_reap(pid);
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        drain.wait_for_data(std::min(kPollInterval, std::max(left, std::chrono::milliseconds(1))));
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    if (drain.failed || !text::valid_utf8(drain.out)) return std::nullopt;
    return std::move(drain.out);
}

}  // namespace zilt::posix
