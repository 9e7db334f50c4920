#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/tray.hpp"

namespace zilt::platform {
struct Platform;
}

namespace zilt::tray {

inline constexpr const char* kTrayId = "zilt-tray";
inline constexpr const char* kTooltip = "Zilt Security";
inline constexpr const char* kNotPaired = "Not paired";

// The eight entries of the tray menu, in order.
const std::vector<platform::MenuEntry>& menu_entries();

// What the menu needs from outside the core.
struct Actions {
    std::function<void()> quit;            // end the application with status 0
    std::function<void()> update_clicked;  // install the pending update, else check now
};

// The icon's primary activation: show the popup (its failure ignored), then
// tell the UI to go home.
void on_click(platform::Platform& platform);
// One chosen menu item, by id. Unknown ids do nothing.
void on_item(platform::Platform& platform, const Actions& actions, const std::string& id);

}  // namespace zilt::tray
