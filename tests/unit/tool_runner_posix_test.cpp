#include "platform/tools/posix/tool_runner_posix.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using zilt::posix::PosixToolRunner;

namespace {

std::string fixture(const char* name) {
    return (std::filesystem::path(ZILT_FIXTURES_DIR) / "context" / name).string();
}

}  // namespace

TEST(PosixToolRunner, YieldsTheOutputOnlyForACleanUtf8Exit) {
    PosixToolRunner runner;
    struct Case {
        const char* tool;
        std::optional<std::string> output;
    };
    const Case cases[] = {
        {"prints-fixed", "fixed output\n"},
        {"exits-1", std::nullopt},  // printed something, then failed
        {"invalid-utf8", std::nullopt},
        {"does-not-exist", std::nullopt},
        {"large-output", std::string(300000, 'a')},  // more than the pipe holds while the tool runs
    };
    for (const auto& c : cases) EXPECT_EQ(runner.run(fixture(c.tool), {}, 5s), c.output) << c.tool;
}

TEST(PosixToolRunner, PassesArgumentsVerbatimWithoutAShell) {
    PosixToolRunner runner;
    const std::vector<std::string> args{"two words", "$(touch /tmp/zilt-pwned)", "a;b", "\"q\"",
                                        ""};
    // Each argument comes back on its own line; standard input is empty and
    // standard error is not part of the output.
    EXPECT_EQ(runner.run(fixture("echo-args"), args, 5s),
              "two words\n$(touch /tmp/zilt-pwned)\na;b\n\"q\"\n\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/zilt-pwned"));
}

TEST(PosixToolRunner, KillsAndReapsAToolAtItsLimit) {
    PosixToolRunner runner;
    const auto pid_file =
        std::filesystem::temp_directory_path() / ("zilt-tool-" + std::to_string(getpid()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.run(fixture("sleeps-past-limit"), {pid_file.string()}, 300ms), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 10s);  // far below the tool's own 30 s

    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    std::filesystem::remove(pid_file);
    ASSERT_GT(pid, 0);
    // Reaped, not a zombie: the process id no longer exists.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(PosixToolRunner, AToolWhoseChildKeepsTheOutputOpenEndsAtTheLimit) {
    PosixToolRunner runner;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.run(fixture("leaves-child-holding-output"), {}, 300ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // not the child's 3 s
}
