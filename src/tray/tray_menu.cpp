#include "tray/tray_menu.hpp"

#include "lib/core.hpp"
#include "lib/popup.hpp"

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
void show_with_view(Core& core, const char* view) {
    (void)show_popup(core.platform.window);
    core.platform.events.emit("zilt://view", view);
}
}  // namespace

void on_click(Core& core) { show_with_view(core, "home"); }

void on_item(Core& core, const Actions& actions, const std::string& id) {
    if (id == "get" || id == "settings") {
        show_with_view(core, id.c_str());
    } else if (id == "lock") {
        core.platform.events.emit("zilt://lock", nullptr);
        hide_popup(core.platform.window);
    } else if (id == "update") {
        if (actions.update_clicked) actions.update_clicked();
    } else if (id == "quit") {
        if (actions.quit) actions.quit();
    }
}

}  // namespace zilt::tray
