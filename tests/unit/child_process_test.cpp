// The tests' child processes where the one class does more than any helper it replaced: the end
// reaches what the program started, waits are bounded, a program that cannot run says so.
#include "testing/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "testing/run_process.hpp"

using namespace std::chrono_literals;
using zilt::test::ChildProcess;
using zilt::test::run_process;

namespace {

// Gone, or a zombie nobody reaps (this container's init may not): either way it no longer runs.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto paren = text.rfind(')');
    return paren != std::string::npos && text.substr(paren + 2, 1) == "Z";
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(5'000);
    }
    return true;
}

}  // namespace

TEST(ChildProcess, StopEndsWhatTheProgramStartedWhetherOrNotItHeedsTheSignal) {
    struct Case {
        const char* what;
        const char* script;  // starts a sleep that ignores SIGTERM and prints its pid
        int status;
    };
    const Case cases[] = {
        {"leader ends on SIGTERM", "trap '' TERM; sleep 1000 & trap 'exit 0' TERM; echo $!; wait",
         0},
        {"leader ignores SIGTERM", "trap '' TERM; sleep 1000 & echo $!; wait", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        ChildProcess shell({"sh", "-c", c.script});
        const auto line = shell.line(5s);
        ASSERT_TRUE(line) << c.what;
        const pid_t sleeper = std::stoi(*line);
        EXPECT_EQ(shell.stop(300ms), c.status) << c.what;
        EXPECT_TRUE(ends_within(sleeper, 2s)) << c.what << ": the program it started still runs";
        kill(sleeper, SIGKILL);  // left over only when the check above failed
    }
}

TEST(ChildProcess, WaitsAndReadsOnlyAsLongAsTold) {
    ChildProcess quiet({"sleep", "1000"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(quiet.line(100ms), std::nullopt);
    EXPECT_EQ(quiet.wait_for(100ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(quiet.running());
    quiet.signal(SIGTERM);
    EXPECT_EQ(quiet.wait(), 128 + SIGTERM);
    EXPECT_FALSE(quiet.running());

    // The last line counts without its newline once the output is closed.
    ChildProcess printer({"printf", "one\\ntwo"});
    EXPECT_EQ(printer.line(), "one");
    EXPECT_EQ(printer.line(), "two");
    EXPECT_EQ(printer.line(), std::nullopt);
}

TEST(RunProcess, GivesStatusOutputAndErrorWithTheEnvironmentAsAsked) {
    ::setenv("ZILT_CHILD_TEST", "the test's", 1);
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 3, "out\n", "err\n"},
        // A name the test has too is replaced, not added twice (the first would win).
        {{"printenv", "ZILT_CHILD_TEST"}, {"ZILT_CHILD_TEST=given"}, 0, "given\n", ""},
        {{"printenv", "ZILT_CHILD_TEST"}, {}, 0, "the test's\n", ""},
        {{"/nonexistent/program"}, {}, 127, "", "cannot run /nonexistent/program\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_process(c.argv, c.env);
        EXPECT_EQ(r.status, c.status) << c.argv.back();
        EXPECT_EQ(r.out, c.out) << c.argv.back();
        EXPECT_EQ(r.err, c.err) << c.argv.back();
    }
    ::unsetenv("ZILT_CHILD_TEST");
}
