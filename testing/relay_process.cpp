#include "testing/relay_process.hpp"

#include <regex>
#include <stdexcept>

namespace zilt::test {

namespace {

std::vector<std::string> relay_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{relay_program(), "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

std::string relay_program() { return ZILT_RELAY_PATH; }

RelayProcess::RelayProcess(const std::vector<std::string>& args)
    : ChildProcess(relay_argv(args), {.keep_stderr = true}) {
    static const std::regex start("zilt-relay listening on (https?://\\S+:[0-9]+)");
    const auto first = line();
    std::smatch m;
    if (!first || !std::regex_match(*first, m, start))
        throw std::runtime_error("zilt-relay did not start: " + first.value_or("(no start line)") +
                                 "\n" + stderr_text());
    url_ = m[1];
}

}  // namespace zilt::test
