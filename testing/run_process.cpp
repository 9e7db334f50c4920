#include "testing/run_process.hpp"

#include "testing/child_process.hpp"

namespace zilt::test {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env) {
    ChildProcess child(argv, {.env = extra_env, .keep_stderr = true});
    ProcessResult r;
    r.out = child.rest(std::chrono::milliseconds::max());
    r.status = child.wait();
    r.err = child.stderr_text();
    return r;
}

}  // namespace zilt::test
