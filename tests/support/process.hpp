#pragma once
#include <string>
#include <vector>

namespace zilt::test {

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program (no shell) with optional extra environment entries and standard input.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {},
                          const std::string& input = "");

}  // namespace zilt::test
