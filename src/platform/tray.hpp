#pragma once
#include <string>

namespace zilt::platform {

// The tray menu items whose text changes at run time. Changes made before the
// menu exists are dropped.
class Tray {
public:
    virtual ~Tray() = default;
    virtual void set_status_text(const std::string& text) = 0;
    virtual void set_update_item(const std::string& text, bool enabled) = 0;
};

}  // namespace zilt::platform
