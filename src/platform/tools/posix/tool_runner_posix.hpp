#pragma once
#include "platform/tools/tool_runner.hpp"

namespace zilt::posix {

// Spawns the program directly (posix_spawn, no shell) and drains its output
// while it runs, so a chatty tool never blocks on a full pipe.
class PosixToolRunner : public platform::ToolRunner {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{15};
    // Output beyond this is not a helper's answer; the run yields nothing.
    static constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;

    std::optional<std::string> run(const std::string& path, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override;
};

}  // namespace zilt::posix
