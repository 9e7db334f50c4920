#include "support/desktop_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process.hpp"

namespace zilt::test {

namespace fs = std::filesystem;

DesktopProcess::DesktopProcess(const fs::path& program, const std::vector<std::string>& extra_env,
                               const std::vector<std::string>& args)
    : err_path_(fs::temp_directory_path() /
                ("zilt-desktop-" + std::to_string(::getpid()) + ".err")) {
    // Built before the fork: the child only calls what is safe there.
    std::vector<std::string> env_copy = extra_env;
    const std::string exe = program.string();
    std::vector<std::string> arg_copy = args;
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : arg_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        FILE* err = std::fopen(err_path_.c_str(), "w");
        if (err) ::dup2(::fileno(err), 2);
        for (auto& entry : env_copy) ::putenv(entry.data());
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
}

DesktopProcess::~DesktopProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    fs::remove(err_path_);
}

bool DesktopProcess::running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

std::string DesktopProcess::stderr_text() const {
    std::ifstream in(err_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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
