#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zilt::platform {

// Runs a helper program (no shell, standard input and error connected to
// nothing) with a time limit, after which the child is killed. Every failure
// gives nothing: the program cannot start, runs past the limit, ends other
// than with status 0, or prints something that is not UTF-8.
class ToolRunner {
  public:
    virtual ~ToolRunner() = default;
    virtual std::optional<std::string> run(const std::string& path,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit) = 0;
};

}  // namespace zilt::platform
