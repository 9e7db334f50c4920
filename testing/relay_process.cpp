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

ChildOptions keeping_stderr(ChildOptions options) {
    options.keep_stderr = true;
    return options;
}

}  // namespace

std::string relay_program() { return ZILT_RELAY_PATH; }

RelayProcess::RelayProcess(const std::vector<std::string>& args, ChildOptions options)
    : ChildProcess(relay_argv(args), keeping_stderr(std::move(options))) {
    static const std::regex start("zilt-relay listening on (https?://\\S+:([0-9]+))");
    const auto first = line();
    std::smatch m;
    if (!first || !std::regex_match(*first, m, start))
        throw std::runtime_error("zilt-relay did not start: " + first.value_or("(no start line)") +
                                 "\n" + stderr_text());
    url_ = m[1];
    port_ = static_cast<unsigned short>(std::stoi(m[2]));
}

}  // namespace zilt::test
