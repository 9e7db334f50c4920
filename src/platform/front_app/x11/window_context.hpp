#pragma once
#include <string>

#include "platform/front_app/front_app.hpp"

namespace zilt::x11 {

// What an X11 window tells about the application it belongs to.
struct WindowFacts {
    std::string wm_instance;  // WM_CLASS, first part
    std::string wm_class;     // WM_CLASS, second part
    std::string title;        // _NET_WM_NAME, else WM_NAME, as UTF-8
    std::string command;      // the process name of _NET_WM_PID (/proc/PID/comm)
    int pid = 0;              // _NET_WM_PID when the client runs on this machine, else 0
};

// The context of a front window: the application's name lower-cased (the
// name a known browser goes by, so the site suggestion recognises it), and for
// a known browser the window title without the browser's own name, which is
// what the active tab is called. X11 gives no addresses: `url` stays null.
platform::FrontContext context_from_window(const WindowFacts& window);

// Whether the window belongs to a browser of the Linux browser table.
bool is_browser_window(const WindowFacts& window);

}  // namespace zilt::x11
