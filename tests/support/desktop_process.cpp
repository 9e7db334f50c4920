#include "support/desktop_process.hpp"

#include <sstream>

#include "testing/run_process.hpp"

namespace zilt::test {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> argv_of(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

DesktopProcess::DesktopProcess(const fs::path& program, const std::vector<std::string>& extra_env,
                               const std::vector<std::string>& args)
    : ChildProcess(argv_of(program, args), {.env = extra_env, .keep_stderr = true}) {}

std::string popup_window() {
    auto r = run_process({"xdotool", "search", "--name", "^Zilt Security$"});
    std::istringstream lines(r.out);
    for (std::string id; std::getline(lines, id);) {
        // The fallback tray icon carries the same title.
        if (run_process({"xprop", "-id", id, "WM_CLASS"}).out.find("\"zilt-desktop\"") !=
            std::string::npos)
            return id;
    }
    return {};
}

std::string xwininfo(const std::string& id) { return run_process({"xwininfo", "-id", id}).out; }

bool visible(const std::string& id) {
    return xwininfo(id).find("Map State: IsViewable") != std::string::npos;
}

std::string wait_for_popup() {
    std::string id;
    eventually([&] { return !(id = popup_window()).empty(); });
    return id;
}

}  // namespace zilt::test
