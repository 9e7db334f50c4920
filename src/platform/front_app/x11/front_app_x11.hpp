#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/front_app/front_app.hpp"

namespace zilt::x11 {

// The front application on X11: the window the window manager names in
// _NET_ACTIVE_WINDOW. pin() keeps one connection of its own with a deadline on
// every reply; each description opens its own short-lived connection (XCB
// reports errors per request, so a window that vanished in between is just
// less context). Both stay apart from GDK's connection.
class FrontAppX11 : public platform::FrontApp {
  public:
    static constexpr std::chrono::milliseconds kPinLimit{800};

    // `display`: an X display name; empty means $DISPLAY. pin() gives up after `pin_limit`.
    // `pages`, when given, tells a browser window's page address (X11 has none).
    explicit FrontAppX11(std::string display = {}, std::chrono::milliseconds pin_limit = kPinLimit,
                         platform::PageAddresses* pages = nullptr);
    ~FrontAppX11() override;

    // The active window's id, as "0x" and hexadecimal digits.
    std::optional<std::string> pin() override;
    platform::FrontContext describe(const std::optional<std::string>& pinned) override;
    void set_page_addresses(bool on) override;

  private:
    struct PinConnection;
    std::string display_;
    std::chrono::milliseconds pin_limit_;
    platform::PageAddresses* pages_;
    std::mutex pin_mutex_;
    std::unique_ptr<PinConnection> pin_connection_;
};

}  // namespace zilt::x11
