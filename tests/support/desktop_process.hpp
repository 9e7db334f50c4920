#pragma once
// The real zilt-desktop as a child process, and what the system tests read of
// it from outside (xdotool, xprop, xwininfo) on the current display.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "testing/child_process.hpp"

namespace zilt::test {

// One running copy of the program, its standard error kept. The extra
// "NAME=value" entries are added to its environment; `args` follow its name.
class DesktopProcess : public ChildProcess {
  public:
    DesktopProcess(const std::filesystem::path& program,
                   const std::vector<std::string>& extra_env = {},
                   const std::vector<std::string>& args = {});
};

// The popup's X window id (class zilt-desktop, title "Zilt Security"); empty when there is none.
std::string popup_window();
std::string xwininfo(const std::string& id);
bool visible(const std::string& id);
std::string wait_for_popup();

}  // namespace zilt::test
