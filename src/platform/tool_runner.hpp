#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace zilt::platform {

struct ToolOutput {
    int exit_code = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a helper program (no shell) with a time limit; the child is killed when it expires.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    virtual TextResult<ToolOutput> run(const std::string& path, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) = 0;
};

}  // namespace zilt::platform
