#pragma once
#include <string>
#include <vector>

namespace zilt::test {

struct ProcessResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs a program (no shell) to its end, with extra "NAME=value" environment entries.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});

}  // namespace zilt::test
