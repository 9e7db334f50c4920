#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace zilt::platform {

// A browser as Linux shows it: by its windows' WM_CLASS, by its process name,
// and by the name it appends to window titles.
struct LinuxBrowser {
    std::initializer_list<std::string_view> wm_names;   // WM_CLASS parts, lower-cased
    std::initializer_list<std::string_view> processes;  // /proc/PID/comm (at most 15 bytes)
    std::string_view name;                              // as the site suggestion knows it
    std::initializer_list<std::string_view> title_names;
};

// The browser whose window has this WM_CLASS (either part, any case), or null.
const LinuxBrowser* browser_by_window_class(std::string_view instance, std::string_view cls);

// The browser whose process has this name (any case), or null.
const LinuxBrowser* browser_by_process(std::string_view command);

// The title without " - <the browser's name>" (or another separator), which
// leaves what the active tab is called.
std::string title_without_browser_name(const std::string& title, const LinuxBrowser& browser);

// The process name of `pid` (/proc/PID/comm), or empty when unreadable or not UTF-8.
std::string process_command(int pid);

}  // namespace zilt::platform
