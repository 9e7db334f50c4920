#pragma once
// zilt-relay as a program of its own: on a free loopback port, known by the start line it
// prints, its standard error kept, stopped when the object goes.
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace zilt::test {

// The zilt-relay of this build, for tests of its options and its start.
std::string relay_program();

class RelayProcess : public ChildProcess {
  public:
    // Starts it with --port 0 and then `args`, and waits for its start line; throws
    // std::runtime_error with what it printed when none comes.
    explicit RelayProcess(const std::vector<std::string>& args = {});

    const std::string& url() const { return url_; }

  private:
    std::string url_;
};

}  // namespace zilt::test
