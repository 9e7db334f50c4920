#include "tray/tray_menu.hpp"

#include "lib/popup.hpp"
#include "platform/platform.hpp"

namespace zilt::tray {

using platform::MenuEntry;

const std::vector<MenuEntry>& menu_entries() {
    static const std::vector<MenuEntry> entries = {
        {MenuEntry::Kind::item, "status", kNotPaired, false},
        {MenuEntry::Kind::separator, "", "", true},
        {MenuEntry::Kind::item, "get", "Get a password\u2026", true},
        {MenuEntry::Kind::item, "settings", "Settings\u2026", true},
        {MenuEntry::Kind::item, "lock", "Lock", true},
        {MenuEntry::Kind::separator, "", "", true},
        {MenuEntry::Kind::item, "update", "Check for updates", true},
        {MenuEntry::Kind::item, "quit", "Quit Zilt", true},
    };
    return entries;
}

namespace {
void show_with_view(platform::Platform& platform, const char* view) {
    (void)show_popup(platform.window);
    platform.events.emit("zilt://view", view);
}
}  // namespace

void on_click(platform::Platform& platform) { show_with_view(platform, "home"); }

void on_item(platform::Platform& platform, const Actions& actions, const std::string& id) {
    if (id == "get" || id == "settings") {
        show_with_view(platform, id.c_str());
    } else if (id == "lock") {
        platform.events.emit("zilt://lock", nullptr);
        hide_popup(platform.window);
    } else if (id == "update") {
        if (actions.update_clicked) actions.update_clicked();
    } else if (id == "quit") {
        if (actions.quit) actions.quit();
    }
}

}  // namespace zilt::tray
