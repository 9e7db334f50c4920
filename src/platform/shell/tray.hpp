#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zilt::platform {

struct MenuEntry {
    enum class Kind { item, separator };
    Kind kind = Kind::item;
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayHandlers {
    std::function<void(const std::string& id)> on_item;  // a menu item was chosen
    std::function<void()> on_click;                      // the icon's primary activation
};

// The tray icon with its menu. Changes to the two run-time items made before
// the menu exists are dropped.
class Tray {
  public:
    virtual ~Tray() = default;
    // Builds the menu from `entries` and shows the icon; a failure to create
    // any part is an error.
    virtual TextStatus build(const std::vector<MenuEntry>& entries, TrayHandlers handlers) {
        return TextStatus::failure("no tray on this platform");
    }
    virtual void set_status_text(const std::string& text) = 0;
    virtual void set_update_item(const std::string& text, bool enabled) = 0;
};

}  // namespace zilt::platform
