#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkey/hotkeys.hpp"
#include "platform/login_item/login_item.hpp"
#include "platform/shell/event_emitter.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/window.hpp"

namespace zilt::headless {

// Hands every event to the sink, if any (the bridge streams them out).
class HeadlessEventEmitter : public platform::EventEmitter {
  public:
    void emit(const std::string& name, const nlohmann::json& payload) override;
    void set_sink(std::function<void(const std::string&, const nlohmann::json&)> sink);

  private:
    mutable std::mutex mutex_;
    std::function<void(const std::string&, const nlohmann::json&)> sink_;
};

class HeadlessTray : public platform::Tray {
  public:
    TextStatus build(const std::vector<platform::MenuEntry>& entries,
                     platform::TrayHandlers handlers) override;
    void set_status_text(const std::string& text) override;
    void set_update_item(const std::string& text, bool enabled) override;

    std::vector<platform::MenuEntry> entries;  // as last built
    platform::TrayHandlers handlers;

    // Like the real tray, callable from any thread (update checks run on workers).
    mutable std::mutex mutex;
    bool built = true;  // false: the menu does not exist yet, changes are dropped
    std::string status_text = "Not paired";
    std::string update_text = "Check for updates";
    bool update_enabled = true;
};

// No other program holds a key here: every grab holds.
class HeadlessHotkeys : public platform::Hotkeys {
  public:
    void release_all() override;
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;
    // A key press of the held accelerator; false when none is held.
    bool press();

    std::optional<Accelerator> held;

  private:
    std::function<void()> on_press_;
};

class HeadlessLoginItem : public platform::LoginItem {
  public:
    TextStatus set_enabled(bool enabled) override;
    std::optional<bool> enabled;
};

// A popup on one 1920×1080 monitor with the pointer near its corner.
class HeadlessWindow : public platform::PopupWindow {
  public:
    bool exists() const override { return present; }
    std::optional<platform::PixelSize> outer_size() override { return size; }
    std::optional<platform::PixelPoint> pointer_position() override { return pointer; }
    std::optional<platform::MonitorArea> pointer_monitor() override { return monitor; }
    TextStatus move_to(int x, int y) override;
    TextStatus center() override { return {}; }
    TextStatus show() override;
    TextStatus focus() override { return {}; }
    void hide() override { visible = false; }
    bool is_visible() const override { return visible; }
    void set_event_handlers(platform::WindowEvents e) override { events = std::move(e); }

    bool present = true;
    bool visible = false;
    std::optional<platform::PixelSize> size = platform::PixelSize{816, 1132};
    std::optional<platform::PixelPoint> pointer = platform::PixelPoint{100, 100};
    std::optional<platform::MonitorArea> monitor = platform::MonitorArea{0, 0, 1920, 1080, 1};
    std::optional<std::pair<int, int>> position;
    platform::WindowEvents events;
};

}  // namespace zilt::headless
