#pragma once
#include <string>

#include "platform/front_app.hpp"

namespace zilt::x11 {

// The front application on X11: the window the window manager names in
// _NET_ACTIVE_WINDOW. Each call opens its own short-lived connection (XCB
// reports errors per request, so a window that vanished in between is just
// less context), which keeps the background description apart from GDK's.
class FrontAppX11 : public platform::FrontApp {
public:
    // `display`: an X display name; empty means $DISPLAY.
    explicit FrontAppX11(std::string display = {});

    // The active window's id, as "0x" and hexadecimal digits.
    std::optional<std::string> pin() override;
    platform::FrontContext describe(const std::optional<std::string>& pinned) override;

private:
    std::string display_;
};

}  // namespace zilt::x11
